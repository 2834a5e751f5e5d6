// A small stand-in for GitHub's OAuth and user API on loopback: it remembers each authorization's PKCE
// challenge, checks the verifier and secret at the token exchange, and answers /user for the account the
// test chose to "approve" as.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';

export const CLIENT_ID = 'Iv1.fakeclient';
export const CLIENT_SECRET = 'fake-secret-do-not-log';

export async function startFakeGitHub() {
  const users = new Map(); // GitHub id -> profile as /user answers it
  const codes = new Map(); // authorization code -> { challenge, redirectUri, userId }
  const tokens = new Map(); // access token -> GitHub id
  const fake = {
    users,
    approveAs: null,
    exchanges: [], // every token request's form, for checks
    /** Every request's headers and URL, to check that no secret leaked into one. */
    seen: [],
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://fake');
    let body = '';
    for await (const chunk of req) body += chunk;
    fake.seen.push({ method: req.method, url: req.url, headers: req.headers, body });
    const json = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };

    if (req.method === 'GET' && url.pathname === '/login/oauth/authorize') {
      const q = url.searchParams;
      if (q.get('client_id') !== CLIENT_ID || q.get('code_challenge_method') !== 'S256') {
        return json(400, { error: 'bad authorize request' });
      }
      const redirect = new URL(q.get('redirect_uri'));
      if (fake.approveAs === null) {
        redirect.searchParams.set('error', 'access_denied');
      } else {
        const code = randomBytes(10).toString('hex');
        codes.set(code, { challenge: q.get('code_challenge'), redirectUri: q.get('redirect_uri'), userId: fake.approveAs });
        redirect.searchParams.set('code', code);
      }
      redirect.searchParams.set('state', q.get('state'));
      res.writeHead(302, { Location: redirect.toString() });
      return res.end();
    }

    if (req.method === 'POST' && url.pathname === '/login/oauth/access_token') {
      const form = Object.fromEntries(new URLSearchParams(body));
      fake.exchanges.push(form);
      const grant = codes.get(form.code);
      codes.delete(form.code);
      const verifierHash = createHash('sha256').update(form.code_verifier ?? '').digest('base64url');
      // Like GitHub: refusals come back as 200 with an error member.
      if (form.client_id !== CLIENT_ID || form.client_secret !== CLIENT_SECRET) {
        return json(200, { error: 'incorrect_client_credentials' });
      }
      if (!grant || grant.redirectUri !== form.redirect_uri) return json(200, { error: 'bad_verification_code' });
      if (verifierHash !== grant.challenge) return json(200, { error: 'invalid_grant' });
      const token = `gho_${randomBytes(12).toString('hex')}`;
      tokens.set(token, grant.userId);
      return json(200, { access_token: token, token_type: 'bearer', scope: '' });
    }

    if (req.method === 'GET' && url.pathname === '/user') {
      const token = (req.headers.authorization ?? '').replace(/^(Bearer|token) /, '');
      const id = tokens.get(token);
      if (id === undefined) return json(401, { message: 'Bad credentials' });
      return json(200, { id, ...users.get(id) });
    }
    json(404, { message: 'Not Found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  fake.url = url;
  fake.env = {
    NUBO_GITHUB_CLIENT_ID: CLIENT_ID,
    NUBO_GITHUB_CLIENT_SECRET: CLIENT_SECRET,
    NUBO_GITHUB_AUTHORIZE_URL: `${url}/login/oauth/authorize`,
    NUBO_GITHUB_TOKEN_URL: `${url}/login/oauth/access_token`,
    NUBO_GITHUB_API_URL: url,
  };
  fake.stop = () => new Promise((resolve) => server.close(resolve));
  return fake;
}
