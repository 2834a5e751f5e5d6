// Support requests go to the server, which keeps them with a ticket id of its own making.
import { SERVER_BASE } from '../config';

export type SupportType = 'feedback' | 'bug' | 'question';

/** The text kept for the support team: the type in capitals, then the message. */
export function supportText(type: SupportType, message: string): string {
  return `[${type.toUpperCase()}] ${message}`;
}

/**
 * Sends a request and answers the server's ticket id. A signed-in user's ID token goes along so the
 * request is tied to the account; a guest's name travels in the text.
 */
export async function sendSupportRequest(
  request: { type: SupportType; message: string; email: string | null; name?: string },
  idToken: string | null,
  fetchImpl: typeof fetch = (...args) => fetch(...args),
): Promise<string> {
  const guest = request.name ? `From: ${request.name}\n` : '';
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (idToken) headers.Authorization = `Bearer ${idToken}`;
  const response = await fetchImpl(`${SERVER_BASE}/support`, {
    method: 'POST',
    headers,
    body: JSON.stringify({
      message: guest + supportText(request.type, request.message),
      email: request.email,
    }),
  });
  if (!response.ok) throw new Error(`support failed: ${response.status}`);
  const body = (await response.json()) as { ticketId?: unknown };
  if (typeof body.ticketId !== 'string') throw new Error('support failed: no ticket');
  return body.ticketId;
}
