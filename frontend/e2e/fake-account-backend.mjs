// A loopback stand-in for the maker's account and AI backend (plain http on 127.0.0.1, named
// to a host by QUORVANE_AUTH_BACKEND_URL): browser sign-in with a one-time code, refresh and
// sign-out, the AI session, wallet, catalogue, activity, offers, AI consent and checkouts.
// Its sign-in and checkout pages are https addresses on the maker's web site, which the host
// hands to xdg-open. A test changes an answer through the control route:
//   POST /control/answer {"route": "GET /v1/ai/wallet", "status": 200, "body": {...}}
// and reads the requests received with GET /control/requests.
import { listen } from './stock-services.mjs';

export const FAKE_ACCOUNT = { id: 'acct-e2e-1', email: 'ada@example.com', displayName: 'Ada Example', avatarUrl: null };
export const FAKE_CODE = 'E2E-CODE-4711';
export const FAKE_WALLET = { availableCredits: 12345, reservedCredits: 40, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0 };
export const FAKE_TOPUP = { id: 'topup-500', credits: 500, priceUsd: 5, interval: null, available: true };
export const FAKE_CHECKOUT_URL = 'https://quorvane.com/checkout/co-e2e-1';
const REFRESH_TOKEN = 'e2e-refresh-token';

const consentDocuments = { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' };

export async function startFakeAccountBackend() {
  const requests = [];
  const scripted = new Map();
  let consentAccepted = false;
  const bundle = () => ({ session: { account: FAKE_ACCOUNT, signedInAt: new Date().toISOString() }, refreshToken: REFRESH_TOKEN });
  const consent = () => ({
    accountId: FAKE_ACCOUNT.id,
    legalVersion: '2026-10-27',
    accepted: consentAccepted,
    adultAttested: consentAccepted,
    acceptedAt: consentAccepted ? Math.floor(Date.now() / 1000) : null,
    documents: consentDocuments,
  });
  const routes = {
    'POST /desktop/auth/start': (b) => ({
      flowId: 'flow-e2e-1',
      state: b.state,
      authUrl: `https://quorvane.com/sign-in?flow=flow-e2e-1&state=${b.state}`,
      expiresAt: new Date(Date.now() + 600_000).toISOString(),
    }),
    // The pasted code itself, or the sign-in link of the product's scheme that carries it.
    'POST /desktop/auth/complete': (b) =>
      b.callback === FAKE_CODE || String(b.callback).includes(`code=${FAKE_CODE}`) ? bundle() : [400, { error: 'invalid_code' }],
    'POST /desktop/auth/refresh': (b) => (b.refreshToken === REFRESH_TOKEN ? bundle() : [401, { error: 'rejected' }]),
    'POST /desktop/auth/sign-out': () => ({}),
    'POST /desktop/auth/ai-session': (b) =>
      b.refreshToken === REFRESH_TOKEN ? { accountId: FAKE_ACCOUNT.id, accessToken: 'e2e-ai-token', expiresAt: Math.floor(Date.now() / 1000) + 3600 } : [401, { error: 'AUTH_REQUIRED' }],
    'GET /v1/ai/wallet': () => FAKE_WALLET,
    'GET /v1/ai/catalog': () => ({ schemaVersion: 1, catalogVersion: 'e2e', pricingVersion: 'e2e', available: true, defaults: {}, models: [] }),
    'GET /v1/ai/jobs': () => ({ jobs: [] }),
    'GET /v1/ai/billing/offers': () => ({ offers: [FAKE_TOPUP], membership: null }),
    'GET /v1/ai/consent': () => consent(),
    'POST /v1/ai/consent': () => {
      consentAccepted = true;
      return consent();
    },
    'POST /v1/ai/billing/checkouts': () => ({ checkoutId: 'co-e2e-1', status: 'open', url: FAKE_CHECKOUT_URL }),
  };
  const { server, origin } = await listen((req, res) => {
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => {
      const send = (status, body) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(body));
      };
      const route = `${req.method} ${req.url}`;
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        return send(400, { error: 'bad_json' });
      }
      if (route === 'POST /control/answer') {
        scripted.set(body.route, { status: body.status ?? 200, body: body.body });
        return send(200, {});
      }
      if (route === 'GET /control/requests') return send(200, requests);
      requests.push({ route, body, authorization: req.headers.authorization ?? null });
      const fixed = scripted.get(route);
      if (fixed) return send(fixed.status, fixed.body);
      const handler = routes[route];
      if (!handler) return send(404, { error: 'NOT_FOUND' });
      const answer = handler(body);
      return Array.isArray(answer) ? send(answer[0], answer[1]) : send(200, answer);
    });
  });
  return {
    origin,
    requests: async () => (await fetch(`${origin}/control/requests`)).json(),
    answer: async (route, status, body) => {
      await fetch(`${origin}/control/answer`, { method: 'POST', body: JSON.stringify({ route, status, body }) });
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}
