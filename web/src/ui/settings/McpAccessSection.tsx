import { Eye, EyeOff } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { authedFetch } from '../../accounts/auth';
import { SERVER_BASE } from '../../config';
import { makeAgentTokens, mcpConfigText, type TokenInfo } from '../../sync/agentTokens';
import { tokenAgeText } from '../age';
import { copyText } from '../copyText';
import { usageEvents } from '../root/usage';

const agentTokens = makeAgentTokens(authedFetch);
const COPIED_SHOWN_MS = 2000;
const MASK = 'nubo_' + '•'.repeat(32);

type Copied = { what: 'token' | 'config'; ok: boolean } | null;
type Confirming = 'rotate' | 'revoke' | null;

/**
 * The agent token for AI assistants. The plain token lives only in this section's memory, from the
 * generation until the panel closes. Rotating and revoking cut every assistant off at once, so both
 * ask first.
 */
export function McpAccessSection() {
  const [info, setInfo] = useState<TokenInfo | null>(null);
  const [token, setToken] = useState<string | null>(null);
  const [revealed, setRevealed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState<Copied>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Confirming>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    agentTokens.getTokenInfo().then(
      (found) => live && setInfo(found),
      () => live && setInfo({ exists: false }),
    );
    return () => {
      live = false;
      clearTimeout(copyTimer.current);
    };
  }, []);

  const generate = async () => {
    const rotating = info?.exists === true;
    setConfirming(null);
    setBusy(true);
    setError(null);
    try {
      const made = await agentTokens.generateToken();
      setToken(made.token);
      setRevealed(true);
      setInfo({ exists: true, createdAt: made.createdAt, lastUsed: null });
      void usageEvents.track('mcp_token_generated', { rotated: rotating });
    } catch (caught) {
      setError(caught instanceof Error && caught.message ? caught.message : 'Failed to generate token');
    } finally {
      setBusy(false);
    }
  };

  const revoke = async () => {
    setConfirming(null);
    setBusy(true);
    setError(null);
    try {
      await agentTokens.revokeToken();
      setInfo({ exists: false });
      setToken(null);
      setRevealed(false);
      void usageEvents.track('mcp_token_revoked');
    } catch (caught) {
      setError(caught instanceof Error && caught.message ? caught.message : 'Failed to revoke token');
    } finally {
      setBusy(false);
    }
  };

  const copy = async (what: 'token' | 'config') => {
    if (token === null) return;
    const ok = await copyText(what === 'token' ? token : mcpConfigText(SERVER_BASE, token));
    if (ok) void usageEvents.track(what === 'token' ? 'mcp_token_copied' : 'mcp_config_copied');
    clearTimeout(copyTimer.current);
    setCopied({ what, ok });
    copyTimer.current = setTimeout(() => setCopied(null), COPIED_SHOWN_MS);
  };

  const copyLabel = (what: 'token' | 'config', label: string) =>
    copied?.what !== what ? label : copied.ok ? 'Copied' : 'Copy failed';

  const now = Date.now();
  return (
    <div className="mcp-section">
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      {info === null ? (
        <p className="settings-muted">Loading...</p>
      ) : !info.exists ? (
        <>
          <p className="settings-muted">
            Connect AI assistants (Claude, Cursor, Windsurf) to your tasks via MCP.
          </p>
          <div className="settings-row-buttons">
            <button
              type="button"
              className="button button-small"
              disabled={busy}
              onClick={() => void generate()}
            >
              {busy ? 'Generating...' : 'Generate API Token'}
            </button>
            <span className="settings-muted">no tokens yet</span>
          </div>
        </>
      ) : (
        <>
          <p className="settings-muted">
            Created {tokenAgeText(info.createdAt ?? null, now)} · Last used:{' '}
            {tokenAgeText(info.lastUsed, now)}
          </p>
          {token !== null && (
            <div className="mcp-token-box">
              <div className="mcp-token-head">
                <span>Save this token — it won't be shown again</span>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={revealed ? 'Hide token' : 'Show token'}
                  onClick={() => setRevealed((shown) => !shown)}
                >
                  {revealed ? <EyeOff size={14} /> : <Eye size={14} />}
                </button>
              </div>
              <code className="mcp-token" data-testid="mcp-token">
                {revealed ? token : MASK}
              </code>
              <div className="settings-row-buttons">
                <button
                  type="button"
                  className="button button-small button-outline"
                  onClick={() => void copy('token')}
                >
                  {copyLabel('token', 'Copy token')}
                </button>
                <button
                  type="button"
                  className="button button-small button-outline"
                  onClick={() => void copy('config')}
                >
                  {copyLabel('config', 'Copy MCP config')}
                </button>
              </div>
              {copied && !copied.ok && (
                <p className="settings-error" role="status">
                  This page has no clipboard access: select the token above and copy it by hand.
                </p>
              )}
            </div>
          )}
          {confirming ? (
            <div className="mcp-confirm" role="alertdialog" aria-label="Confirm">
              <p>
                {confirming === 'rotate'
                  ? 'Rotate the token? Every assistant using the current one loses access until you give it the new one.'
                  : 'Revoke the token? Every assistant using it loses access at once.'}
              </p>
              <div className="settings-row-buttons">
                <button
                  type="button"
                  className="button button-small button-outline"
                  onClick={() => setConfirming(null)}
                >
                  Cancel
                </button>
                <button
                  type="button"
                  className="button button-small button-destructive"
                  onClick={() => void (confirming === 'rotate' ? generate() : revoke())}
                >
                  {confirming === 'rotate' ? 'Rotate' : 'Revoke token'}
                </button>
              </div>
            </div>
          ) : (
            <div className="settings-row-buttons">
              <button
                type="button"
                className="button button-small button-outline"
                disabled={busy}
                onClick={() => setConfirming('rotate')}
              >
                {busy ? 'Rotating...' : 'Rotate token'}
              </button>
              <button
                type="button"
                className="button button-small button-outline"
                disabled={busy}
                onClick={() => setConfirming('revoke')}
              >
                Revoke
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
