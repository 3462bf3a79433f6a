// The one door between the page and the native side. Every command wrapper,
// store and dialog goes through here so that the browser development mode
// (no bridge object) answers from sample data behind the same interface.
import { devInvoke, devListen, devChannel } from './devMock';

export interface NorviBridge {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onmessage: (message: unknown) => void): string;
}

declare global {
  interface Window {
    __NORVI__?: NorviBridge;
  }
}

export type Unlisten = () => void;

function bridge(): NorviBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__NORVI__;
}

/** True when the page runs inside the desktop application (the bridge object is present). */
export function isDesktop(): boolean {
  return bridge() !== undefined;
}

/** This window's label ("main", "window-2", ...); "main" in the browser development mode. */
export function windowLabel(): string {
  return bridge()?.label ?? 'main';
}

/** The text of a rejection: an error object by its message, anything else as text. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  if (reason !== null && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(reason);
}

/**
 * Calls a command (or a framework plugin command "plugin:<name>|<cmd>").
 * Rejects with the error text as a string, never an Error object, so callers
 * can show it as it came.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  try {
    return (b ? await b.invoke(cmd, args) : await devInvoke(cmd, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/**
 * Listens to an event. The native side delivers only events addressed to this
 * window or to every window, so a handler never sees another window's lists.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  const wrapped = (payload: unknown) => handler(payload as T);
  return b ? b.listen(event, wrapped) : devListen(event, wrapped);
}

/** Creates a channel for one call; pass the returned reference as the call's argument. */
export function channel<T = unknown>(onmessage: (message: T) => void): string {
  const b = bridge();
  const wrapped = (message: unknown) => onmessage(message as T);
  return b ? b.channel(wrapped) : devChannel(wrapped);
}
