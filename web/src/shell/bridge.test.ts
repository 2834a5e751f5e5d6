import { afterEach, describe, expect, it, vi } from 'vitest';
import { getGlobalShortcut, setGlobalShortcut, setStartAtLogin } from './bridge';

/** A shell object as the desktop app injects it, answering through `invoke`. */
function installShell(invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  vi.stubGlobal('window', {
    __NUBO__: { isDesktop: true, deepLinkEvent: 'deep-link://new-url', invoke, listen: vi.fn() },
  });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('desktop settings through the bridge', () => {
  it('asks the shell for the shortcut and passes a refusal on with its reason', async () => {
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'shortcut.get')
        return { accelerator: 'CmdOrCtrl+Shift+K', active: false, problem: 'taken' };
      if (args?.accelerator === 'CmdOrCtrl+Alt+H') {
        throw new Error('the key combination is taken by another application');
      }
      return { accelerator: args?.accelerator, active: true, problem: '' };
    });
    installShell(invoke);

    await expect(getGlobalShortcut()).resolves.toEqual({
      accelerator: 'CmdOrCtrl+Shift+K',
      active: false,
      problem: 'taken',
    });
    await expect(setGlobalShortcut('CmdOrCtrl+Alt+H')).rejects.toThrow(
      'the key combination is taken by another application',
    );
    await expect(setGlobalShortcut('CmdOrCtrl+Alt+J')).resolves.toMatchObject({
      accelerator: 'CmdOrCtrl+Alt+J',
      active: true,
    });
    expect(invoke).toHaveBeenCalledWith('shortcut.set', { accelerator: 'CmdOrCtrl+Alt+J' });
  });

  it('switches starting at login and reports the state the shell ends up in', async () => {
    const invoke = vi.fn(async (_cmd: string, args?: Record<string, unknown>) => args?.enabled === true);
    installShell(invoke);
    await expect(setStartAtLogin(true)).resolves.toBe(true);
    await expect(setStartAtLogin(false)).resolves.toBe(false);
    expect(invoke).toHaveBeenLastCalledWith('autostart.set', { enabled: false });
  });

  it('fails clearly outside the desktop app', async () => {
    vi.stubGlobal('window', {});
    await expect(getGlobalShortcut()).rejects.toThrow('not running in the desktop shell');
  });
});
