import { describe, expect, it, vi } from 'vitest';
import { DesktopHandoff, deepLinkFor, type HandoffState } from './desktopHandoff';

function setup(replies: Array<() => Response>) {
  const states: HandoffState[] = [];
  const navigate = vi.fn();
  let call = 0;
  const authedFetch = vi.fn(async () => replies[call++]!());
  const handoff = new DesktopHandoff({ authedFetch, navigate, setState: (s) => states.push(s) });
  return { handoff, states, navigate, authedFetch };
}

describe('desktop handoff', () => {
  it('keeps "+", "/" and "=" of the token intact through the deep link', () => {
    const token = 'a+b/c=d==';
    const link = deepLinkFor(token);
    expect(new URL(link).searchParams.get('token')).toBe(token);
    expect(new URL(link).host).toBe('auth');
  });

  it('sends one token request when pressed twice, then hands the token over', async () => {
    const { handoff, states, navigate, authedFetch } = setup([() => Response.json({ token: 't/1+' })]);
    await Promise.all([handoff.run(), handoff.run()]);
    expect(authedFetch).toHaveBeenCalledTimes(1);
    expect(authedFetch).toHaveBeenCalledWith('/desktop-token', { method: 'POST' });
    expect(navigate).toHaveBeenCalledWith('nubo://auth?token=t%2F1%2B');
    expect(states).toEqual(['minting', 'done']);
    await handoff.run();
    expect(authedFetch).toHaveBeenCalledTimes(1);
  });

  it('shows the error state on a refused request and succeeds on a retry', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { handoff, states, navigate } = setup([
      () => Response.json({ error: 'expired' }, { status: 401 }),
      () => Response.json({ token: 'ok' }),
    ]);
    await handoff.run();
    expect(states).toEqual(['minting', 'error']);
    expect(error.mock.calls[0]?.[0]).toBe('Desktop auth handoff failed:');
    expect(String(error.mock.calls[0]?.[1])).toContain('desktop-token 401');
    await handoff.run();
    expect(navigate).toHaveBeenCalledWith('nubo://auth?token=ok');
    expect(states.at(-1)).toBe('done');
    error.mockRestore();
  });
});
