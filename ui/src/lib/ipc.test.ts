import { afterEach, describe, expect, it, vi } from 'vitest';
import { channel, errorText, invoke, isDesktop, listen, type NorviBridge } from './ipc';

afterEach(() => {
  delete window.__NORVI__;
});

describe('errorText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['Command foo not found', 'Command foo not found'],
    [{ message: 'from object' }, 'from object'],
    [42, '42'],
    [null, 'null'],
  ])('turns %o into its text', (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe('with the bridge present', () => {
  it('forwards calls and rejects with the error text as a string', async () => {
    const bridge: NorviBridge = {
      label: 'window-2',
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'ok') return { a: 1 };
        throw new Error(`Command ${cmd} not found`);
      }),
      listen: vi.fn(async () => () => {}),
      channel: vi.fn(() => '__CHANNEL__:7'),
    };
    window.__NORVI__ = bridge;
    expect(isDesktop()).toBe(true);
    await expect(invoke('ok', { root: '/r' })).resolves.toEqual({ a: 1 });
    expect(bridge.invoke).toHaveBeenCalledWith('ok', { root: '/r' });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(channel(() => {})).toBe('__CHANNEL__:7');
    await listen('fs://changed', () => {});
    expect(bridge.listen).toHaveBeenCalledWith('fs://changed', expect.any(Function));
  });
});

describe('browser development mode', () => {
  it('answers from the sample data and rejects unknown commands with the native text', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('plugin:app|version')).resolves.toBe('0.19.4');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });
});
