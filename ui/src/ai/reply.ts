// Reading a JSON object out of a model's reply, shared by Auto Review and the
// merge-conflict assistant. A reply that cannot be used is a FormatError, which
// the callers answer by asking the model again.

export class FormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FormatError';
  }
}

const JSON_FENCE = /```(?:json)?\s*\n([\s\S]*?)```/;

/** The reply's JSON value: inside its first fenced block if any, from the first "{" to the last "}". */
export function replyJson(reply: string): unknown {
  let text = reply.trim();
  const fence = JSON_FENCE.exec(text);
  if (fence) text = fence[1];
  const open = text.indexOf('{');
  const close = text.lastIndexOf('}');
  if (open === -1 || close < open) throw new FormatError('no JSON object found in the reply');
  try {
    return JSON.parse(text.slice(open, close + 1));
  } catch (e) {
    throw new FormatError(e instanceof Error ? e.message : String(e));
  }
}

export function isNonBlankString(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '';
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; reply: string; error: FormatError };

/**
 * Sends the prompt and parses the reply; an unusable reply is answered with
 * the repeat text (given the reason and the attempt number from 1) and asked
 * again, up to `attempts` times in all. A rejected request is not repeated.
 */
export async function askUntilParsed<T>(
  send: (messages: { role: 'user' | 'assistant'; content: string }[]) => Promise<string>,
  prompt: string,
  parse: (reply: string) => T,
  repeatText: (reason: string, attempt: number) => string,
  attempts = 3,
): Promise<Outcome<T>> {
  const messages: { role: 'user' | 'assistant'; content: string }[] = [{ role: 'user', content: prompt }];
  let reply = '';
  let error = new FormatError('no reply');
  for (let attempt = 1; attempt <= attempts; attempt++) {
    reply = await send([...messages]);
    try {
      return { ok: true, value: parse(reply) };
    } catch (e) {
      if (!(e instanceof FormatError)) throw e;
      error = e;
      if (attempt < attempts) messages.push({ role: 'assistant', content: reply }, { role: 'user', content: repeatText(e.message, attempt) });
    }
  }
  return { ok: false, reply, error };
}
