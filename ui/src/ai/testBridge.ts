// Test helper: a bridge whose channels deliver what a command handler sends.
import type { NorviBridge } from '../lib/ipc';

export type Send = (message: unknown) => void;
export type Handler = (cmd: string, args: Record<string, unknown>, send: Send) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** Installs a bridge; a handler's `send` posts on the channel passed as `onEvent`. Returns the call log. */
export function installAiBridge(handler: Handler): Call[] {
  const calls: Call[] = [];
  const channels = new Map<string, Send>();
  let next = 0;
  const bridge: NorviBridge = {
    label: 'main',
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args: structuredClone(args) });
      const ref = typeof args.onEvent === 'string' ? args.onEvent : '';
      return handler(cmd, args, (m) => channels.get(ref)?.(m));
    },
    listen: async () => () => {},
    channel: (onmessage) => {
      const ref = `__CHANNEL__:${++next}`;
      channels.set(ref, onmessage);
      return ref;
    },
  };
  window.__NORVI__ = bridge;
  return calls;
}

export function removeBridge(): void {
  delete window.__NORVI__;
}

/** A stored settings record as the store file holds it. */
export const STORED_CONFIG = {
  apiFormat: 'openai',
  baseUrl: 'http://127.0.0.1:9',
  model: 'test-model',
  enabledTools: { readFile: true, readFileRange: false, listFiles: true, gitTools: true },
  guards: { maxTurns: 7, maxToolOutput: 4000 },
  preferredLanguage: 'en',
};

/** Replies of a repository with nothing in progress, for the refreshes that follow an action. */
export function quietGit(cmd: string): unknown {
  switch (cmd) {
    case 'git_status':
      return { files: [], notARepo: false, emptyRepo: false };
    case 'git_log':
    case 'git_conflicts':
      return [];
    case 'git_diff_summary':
      return { staged: [], unstaged: [] };
    case 'git_branch_info':
      return { branch: 'main', detached: false, ahead: 0, behind: 0, hasUpstream: true };
    case 'git_merge_in_progress':
      return { inProgress: false, operation: null, sourceBranch: null, sourceSummary: null };
    default:
      return null;
  }
}
