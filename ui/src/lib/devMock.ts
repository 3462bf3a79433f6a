// Browser development mode: answers commands from built-in sample data.
// The desktop application never reaches this module's answers.

type Handler = (payload: unknown) => void;

const listeners = new Map<string, Set<Handler>>();
let nextChannel = 1;

export async function devInvoke(cmd: string, _args: Record<string, unknown>): Promise<unknown> {
  switch (cmd) {
    case 'plugin:app|version':
      return '0.19.4';
    case 'plugin:app|name':
      return 'norvi';
    default:
      throw `Command ${cmd} not found`;
  }
}

export async function devListen(event: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

export function devChannel(_onmessage: Handler): string {
  return `__CHANNEL__:${nextChannel++}`;
}

/** Delivers an event to the development mode's listeners (sample watchers, tests). */
export function devEmit(event: string, payload: unknown): void {
  for (const h of listeners.get(event) ?? []) h(payload);
}
