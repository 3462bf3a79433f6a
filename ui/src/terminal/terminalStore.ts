// The terminal sessions of this page, in tab order. The emulators and their
// shells belong to the terminal view (see controller.ts); this list only
// says which sessions exist, which one is shown and how each is titled.
import { create } from 'zustand';

export type SessionStatus = 'idle' | 'running' | 'exited';

export interface TerminalSession {
  id: string;
  title: string;
  status: SessionStatus;
}

export interface TerminalSessionState {
  sessions: TerminalSession[];
  activeId: string | null;
  fitNonce: number;
}

export interface TerminalSessionActions {
  addSession(): string;
  removeSession(id: string): void;
  setActiveId(id: string | null): void;
  setStatus(id: string, status: SessionStatus): void;
  setTitle(id: string, title: string): void;
  moveSession(id: string, index: number): void;
  reset(): void;
  requestFit(): void;
}

export type TerminalSessionStore = TerminalSessionState & TerminalSessionActions;

// One counter for the whole page: numbers in titles are never reused.
let sessionCounter = 0;

function newSession(): TerminalSession {
  sessionCounter += 1;
  return { id: `t${Date.now().toString(36)}-${sessionCounter}`, title: `Terminal ${sessionCounter}`, status: 'idle' };
}

export function initialTerminalState(): TerminalSessionState {
  return { sessions: [], activeId: null, fitNonce: 0 };
}

/** Tests only: restarts the title counter. */
export function resetSessionCounter(): void {
  sessionCounter = 0;
}

const update = (sessions: TerminalSession[], id: string, patch: Partial<TerminalSession>) =>
  sessions.map((s) => (s.id === id ? { ...s, ...patch } : s));

export const useTerminalStore = create<TerminalSessionStore>()((set) => ({
  ...initialTerminalState(),

  addSession: () => {
    const session = newSession();
    set((s) => ({ sessions: [...s.sessions, session], activeId: session.id }));
    return session.id;
  },

  removeSession: (id) =>
    set((s) => {
      const at = s.sessions.findIndex((x) => x.id === id);
      if (at < 0) return {};
      const sessions = s.sessions.filter((x) => x.id !== id);
      if (s.activeId !== id) return { sessions };
      const next = sessions[Math.max(0, at - 1)] ?? null;
      return { sessions, activeId: next ? next.id : null };
    }),

  setActiveId: (id) => set({ activeId: id }),
  setStatus: (id, status) => set((s) => ({ sessions: update(s.sessions, id, { status }) })),
  setTitle: (id, title) => set((s) => ({ sessions: update(s.sessions, id, { title }) })),

  moveSession: (id, index) =>
    set((s) => {
      const session = s.sessions.find((x) => x.id === id);
      if (!session) return {};
      const rest = s.sessions.filter((x) => x.id !== id);
      const at = Math.min(Math.max(0, index), rest.length);
      return { sessions: [...rest.slice(0, at), session, ...rest.slice(at)] };
    }),

  reset: () => {
    const session = newSession();
    set({ sessions: [session], activeId: session.id });
  },

  requestFit: () => set((s) => ({ fitNonce: s.fitNonce + 1 })),
}));
