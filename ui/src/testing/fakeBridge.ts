// A stand-in for the native bridge object in tests.
import type { NorviBridge } from '../lib/ipc';

type Invoke = (cmd: string, args: Record<string, unknown>) => unknown;
type Handler = (payload: unknown) => void;

/** Installs a bridge whose calls go to `invoke`; returns the handlers registered per event. */
export function installFakeBridge(invoke: Invoke, label = 'main'): Map<string, Handler> {
  const handlers = new Map<string, Handler>();
  const bridge: NorviBridge = {
    label,
    invoke: async (cmd, args = {}) => invoke(cmd, args),
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    channel: () => '__CHANNEL__:1',
  };
  window.__NORVI__ = bridge;
  return handlers;
}
