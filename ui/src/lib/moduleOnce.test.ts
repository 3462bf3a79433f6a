import { describe, expect, it, vi } from 'vitest';
import { moduleOnce } from './moduleOnce';

describe('moduleOnce', () => {
  it('loads once, and tries again after a failed load', async () => {
    const importer = vi
      .fn<() => Promise<{ v: number }>>()
      .mockRejectedValueOnce(new Error('not read'))
      .mockResolvedValue({ v: 1 });
    const m = moduleOnce(importer);
    await expect(m.load()).rejects.toThrow('not read');
    expect(m.loaded()).toBeNull();
    const [a, b] = await Promise.all([m.load(), m.load()]);
    expect(a).toEqual({ v: 1 });
    expect(b).toBe(a);
    expect(m.loaded()).toBe(a);
    await m.load();
    expect(importer).toHaveBeenCalledTimes(2);
  });
});
