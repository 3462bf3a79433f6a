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
