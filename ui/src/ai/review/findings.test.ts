import { describe, expect, it } from 'vitest';
import { dedupeFindings, findingsFromLines, findingsJson, parseFindingsReply, type Finding } from './findings';
import { FormatError } from '../reply';

const one = '{"findings":[{"category":"bug","title":" Off by one ","file":" a.ts ","line":4.5,"detail":"d","suggestion":"  ","extra":1}]}';

describe('parseFindingsReply', () => {
  it.each([
    ['plain', one],
    ['fenced json', '```json\n' + one + '\n```'],
    ['prose around', 'Here you go:\n' + one + '\nThanks!'],
  ])('%s', (_n, reply) => {
    expect(parseFindingsReply(reply)).toEqual([{ category: 'bug', title: 'Off by one', file: 'a.ts', line: 5, detail: 'd' }]);
  });

  it.each([
    ['no object', 'nothing here', 'no JSON object found in the reply'],
    ['brace order', '} oops {', 'no JSON object found in the reply'],
    ['not an array', '{"findings": 3}', 'expected an object with a "findings" array'],
    ['element not object', '{"findings":[1]}', 'findings[0] is not an object'],
    ['blank title', '{"findings":[{"category":"bug","title":"  "}]}', 'findings[0] is missing a title'],
    [
      'third has category style',
      '{"findings":[{"category":"bug","title":"a"},{"category":"risk","title":"b"},{"category":"style","title":"c"}]}',
      'findings[2] has an invalid category',
    ],
  ])('%s fails with a FormatError', (_n, reply, message) => {
    let caught: unknown;
    try {
      parseFindingsReply(reply);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(FormatError);
    expect((caught as FormatError).name).toBe('FormatError');
    expect((caught as FormatError).message).toBe(message);
  });

  it('a JSON syntax error becomes a FormatError', () => {
    expect(() => parseFindingsReply('{"findings": [}')).toThrow(FormatError);
  });
});

describe('findingsFromLines', () => {
  it('reads tagged list lines and drops short and summary lines', () => {
    const reply = [
      'Summary of the review:',
      '- [bug] Null check missing in parser',
      '* [review] Decide the retry constant',
      '1. risk: Timeout may be too short here',
      '[Bug] ## tagged line outside a list',
      '- summary of everything above',
      '- short',
      '2) ### Heading-like finding text',
      'plain prose line that is not a list item',
    ].join('\n');
    expect(findingsFromLines(reply)).toEqual([
      { category: 'bug', title: 'Null check missing in parser' },
      { category: 'human-review', title: 'Decide the retry constant' },
      { category: 'risk', title: 'Timeout may be too short here' },
      { category: 'bug', title: '## tagged line outside a list' },
      { category: 'human-review', title: 'Heading-like finding text' },
    ]);
  });

  it('keeps the first 50 and cuts long titles', () => {
    const lines = Array.from({ length: 60 }, (_, i) => `- [risk] issue number ${i} here`);
    expect(findingsFromLines(lines.join('\n'))).toHaveLength(50);
    const long = findingsFromLines('- [bug] ' + 'x'.repeat(250))[0].title;
    expect(long).toHaveLength(198);
    expect(long.endsWith('\u2026')).toBe(true);
  });
});

describe('dedupeFindings', () => {
  it('treats punctuation and case as equal, but another line as different', () => {
    const list: Finding[] = [
      { category: 'bug', title: 'Null-check missing!', file: 'a', line: 3 },
      { category: 'risk', title: 'null check   MISSING', file: 'a', line: 3 },
      { category: 'bug', title: 'Null check missing', file: 'a', line: 4 },
      { category: 'bug', title: 'Prüfung fehlt', file: 'a' },
      { category: 'bug', title: 'prüfung FEHLT.', file: 'a' },
    ];
    expect(dedupeFindings(list).map((f) => f.title)).toEqual(['Null-check missing!', 'Null check missing', 'Prüfung fehlt']);
  });
});

describe('findingsJson', () => {
  it('writes the keys in schema order, two-space indented, store fields dropped', () => {
    const text = findingsJson([{ suggestion: 's', line: 2, title: 't', category: 'risk', id: 'x', done: true } as Finding]);
    expect(text).toBe('{\n  "findings": [\n    {\n      "category": "risk",\n      "title": "t",\n      "line": 2,\n      "suggestion": "s"\n    }\n  ]\n}');
  });
});
