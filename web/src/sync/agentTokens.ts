// The signed-in user's agent token for AI assistants. The plain token exists only in the answer to a
// generation; the server keeps a hash.
import type { AuthedFetch } from './authedFetch';

const TOKENS = '/parties/user-directory/global/tokens';

export interface TokenInfo {
  exists: boolean;
  createdAt?: number;
  lastUsed?: number | null;
}

export function makeAgentTokens(authedFetch: AuthedFetch) {
  return {
    async getTokenInfo(): Promise<TokenInfo> {
      const response = await authedFetch(TOKENS);
      if (!response.ok) throw new Error(`Failed to get token info: ${response.status}`);
      const body = (await response.json()) as Record<string, unknown>;
      return {
        exists: body.exists === true,
        createdAt: typeof body.createdAt === 'number' ? body.createdAt : undefined,
        lastUsed: typeof body.lastUsed === 'number' ? body.lastUsed : null,
      };
    },

    async generateToken(): Promise<{ token: string; createdAt: number }> {
      const response = await authedFetch(TOKENS, { method: 'POST' });
      if (!response.ok) throw new Error(`Failed to generate token: ${response.status}`);
      const body = (await response.json()) as Record<string, unknown>;
      if (typeof body.token !== 'string') throw new Error('Failed to generate token: no token in the reply');
      return {
        token: body.token,
        createdAt: typeof body.createdAt === 'number' ? body.createdAt : Date.now(),
      };
    },

    async revokeToken(): Promise<void> {
      const response = await authedFetch(TOKENS, { method: 'DELETE' });
      if (!response.ok) throw new Error(`Failed to revoke token: ${response.status}`);
    },
  };
}

export type AgentTokens = ReturnType<typeof makeAgentTokens>;

/** What an assistant's settings need to reach this server's MCP endpoint with the token. */
export function mcpConfigText(serverBase: string, token: string): string {
  const config = {
    mcpServers: {
      nubo: { url: `${serverBase}/mcp`, headers: { Authorization: `Bearer ${token}` } },
    },
  };
  return JSON.stringify(config, null, 2);
}
