// The Auto Review prompts: one per chunk, then the critic and cross-file passes.
import type { Chunk } from './diffChunks';
import { findingsJson, type Finding } from './findings';

const SCHEMA = [
  '{',
  '  "findings": [',
  '    {',
  '      "category": "bug" | "risk" | "human-review",',
  '      "title": "one-line title",',
  '      "file": "path/to/file",',
  '      "line": 42,',
  '      "detail": "what the problem is and why",',
  '      "suggestion": "what to do instead"',
  '    }',
  '  ]',
  '}',
];

export function chunkPrompt(chunk: Chunk, chunkIndex: number, chunkCount: number, files: string[]): string {
  const part = chunk.parts > 1 ? ` (part ${chunk.part} of ${chunk.parts})` : '';
  return [
    `You are reviewing a staged git diff, chunk ${chunkIndex} of ${chunkCount}.`,
    '',
    `All changed files in this commit: ${files.join(', ')}`,
    '',
    `Review ONLY the following chunk \u2014 file \`${chunk.path}\`${part}:`,
    '',
    '```diff',
    chunk.patch,
    '```',
    '',
    'Reply with ONLY a JSON object \u2014 no markdown fences, no commentary, no text before or after:',
    ...SCHEMA,
    '',
    'Rules:',
    '- "category" is exactly one of "bug", "risk", "human-review":',
    '  bug = a defect that produces wrong behavior now;',
    '  risk = could break under some condition or edge case;',
    '  human-review = a decision a human must make (business rules, constants, naming), not a defect.',
    '- Report only what the diff actually shows \u2014 never invent files or lines.',
    '- "line" is the new-side line number the finding refers to (omit when unknown).',
    '- Keep "title" to one line. Write title/detail/suggestion in your answer language;',
    '  JSON keys and the category values stay in English exactly as shown.',
    '- Return {"findings": []} when there is nothing worth reporting.',
  ].join('\n');
}

export function criticPrompt(findings: Finding[]): string {
  return [
    'A chunk-by-chunk review of a staged diff produced these findings:',
    '',
    '```json',
    findingsJson(findings),
    '```',
    '',
    'Act as a critic:',
    '- remove duplicates and near-duplicates,',
    '- drop findings that are speculative, trivial style nits, or not actionable,',
    '- fix wrong categories when obvious,',
    '- keep everything else unchanged.',
    '',
    'Reply with ONLY the JSON object \u2014 same schema, no commentary:',
    ...SCHEMA,
  ].join('\n');
}

export function synthesisPrompt(findings: Finding[], files: string[]): string {
  return [
    'A chunk-by-chunk review produced these findings:',
    '',
    '```json',
    findingsJson(findings),
    '```',
    '',
    `Changed files: ${files.join(', ')}`,
    '',
    'Do the final cross-file pass:',
    '- ADD findings that only appear when looking across files (broken call sites, mismatched contracts, a change whose counterpart in another file is missing),',
    '- merge duplicated findings,',
    '- keep everything else unchanged.',
    '',
    'Reply with ONLY the JSON object \u2014 same schema, no commentary:',
    ...SCHEMA,
  ].join('\n');
}

export function findingsRepeatText(reason: string, attempt: number): string {
  const first = `Your reply could not be parsed (${reason}). Reply with ONLY the JSON object described above \u2014 no markdown fences, no commentary, nothing else.`;
  if (attempt < 2) return first;
  return `${first}\n\nIf you still cannot produce valid JSON, reply with one finding per line instead, each line starting with a structural tag \u2014 [bug], [risk], or [review] \u2014 followed by the finding title. Use these English tags even when your answer language is not English.`;
}
