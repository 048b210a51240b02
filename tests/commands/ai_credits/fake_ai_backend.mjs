// A loopback fake of the maker's backend for the AI commands: plain HTTP on 127.0.0.1 at a
// random port, printed as "listening PORT" on its first line of standard output.
//   node fake_ai_backend.mjs REQUEST_LOG ID=MEDIA_TYPE=FILE...
// POST /desktop/auth/ai-session answers an AI session for the refresh token in
// QV_FAKE_REFRESH_TOKEN (any other token: 401), and POST /desktop/auth/refresh the account
// QV_FAKE_ACCOUNT_ID with that same token. With the bearer token QV_FAKE_ACCESS_TOKEN:
// GET /v1/ai/wallet answers QV_FAKE_WALLET; GET /v1/ai/assets/ID/content the file of that id
// with its media type; GET /v1/ai/catalog the catalogue in QV_FAKE_CATALOG (none: no
// models); GET /v1/ai/consent an accepted AI consent; POST /v1/ai/quotes a quote of the
// model's fixed price (1 credit otherwise) with the inputs and a seed; POST /v1/ai/jobs one
// job per request key, running until its first GET /v1/ai/jobs/ID, which answers it succeeded
// with the next asset of the command line (in order, round) as its result; GET /v1/ai/jobs
// lists the jobs. Every request is appended to REQUEST_LOG as one JSON line of its method,
// path and whether it carried the expected token.
import { appendFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";

const [log, ...assetArgs] = process.argv.slice(2);
const refreshToken = process.env.QV_FAKE_REFRESH_TOKEN;
const accessToken = process.env.QV_FAKE_ACCESS_TOKEN;
const accountId = process.env.QV_FAKE_ACCOUNT_ID;
const wallet = process.env.QV_FAKE_WALLET;
if (!log || !refreshToken || !accessToken || !accountId || !wallet) {
  console.error("usage: QV_FAKE_REFRESH_TOKEN, QV_FAKE_ACCESS_TOKEN, QV_FAKE_ACCOUNT_ID and QV_FAKE_WALLET set; node fake_ai_backend.mjs REQUEST_LOG ID=MEDIA_TYPE=FILE...");
  process.exit(2);
}
const catalog = JSON.parse(process.env.QV_FAKE_CATALOG ?? '{"schemaVersion":1,"catalogVersion":"fake","pricingVersion":"fake","available":true,"defaults":{},"models":[]}');
const assets = new Map();
for (const arg of assetArgs) {
  const [id, type, file] = arg.split("=");
  assets.set(id, { type, file });
}
const resultIds = [...assets.keys()];
const quotes = new Map();
const jobs = [];
const jobsByKey = new Map();

function send(res, status, type, body) {
  res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
  res.end(body);
}
const json = (res, status, value) => send(res, status, "application/json", JSON.stringify(value));
const now = () => Math.floor(Date.now() / 1000);

function quoteFor(inputs) {
  const model = catalog.models.find((m) => m.modelId === inputs.modelId && m.operation === inputs.operation);
  if (!model) return [400, { error: "UNSUPPORTED_MODEL" }];
  const credits = model.creditPricing?.kind === "fixed" ? model.creditPricing.credits : 1;
  const quote = { quoteId: `quote-${quotes.size + 1}`, credits, expiresAt: now() + 600, input: { ...inputs, seed: inputs.seed ?? 4242 } };
  quotes.set(quote.quoteId, quote);
  return [200, quote];
}

function submit({ quoteId, requestKey }) {
  const quote = quotes.get(quoteId);
  if (!quote || typeof requestKey !== "string") return [400, { error: "INVALID_QUOTE" }];
  if (jobsByKey.has(requestKey)) return [200, jobsByKey.get(requestKey)];
  const assetId = resultIds[jobs.length % Math.max(1, resultIds.length)];
  const job = { jobId: `job-${jobs.length + 1}`, modelId: quote.input.modelId, status: "running", reservedCredits: quote.credits, chargedCredits: 0, createdAt: now(), assets: [], result: assetId };
  jobs.push(job);
  jobsByKey.set(requestKey, job);
  return [200, job];
}

function poll(job) {
  if (job.status === "running") {
    job.status = "succeeded";
    job.chargedCredits = job.reservedCredits;
    job.reservedCredits = 0;
    job.assets = [{ assetId: job.result, mimeType: assets.get(job.result)?.type ?? "" }];
  }
  return job;
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    let authorized = req.headers.authorization === `Bearer ${accessToken}`;
    let sent = {};
    try {
      sent = body ? JSON.parse(body) : {};
    } catch {}
    if (req.method === "POST" && (req.url === "/desktop/auth/ai-session" || req.url === "/desktop/auth/refresh")) {
      authorized = sent?.refreshToken === refreshToken;
      appendFileSync(log, JSON.stringify({ method: req.method, path: req.url, authorized }) + "\n");
      if (!authorized) return send(res, 401, "application/json", '{"error":"UNAUTHORIZED"}');
      if (req.url === "/desktop/auth/refresh") {
        const account = { id: accountId, email: `${accountId}@example.com`, displayName: "Test Account", avatarUrl: null };
        return json(res, 200, { session: { account, signedInAt: new Date().toISOString() }, refreshToken });
      }
      const expiresAt = now() + 3600;
      return send(res, 200, "application/json", JSON.stringify({ accountId, accessToken, expiresAt }));
    }
    appendFileSync(log, JSON.stringify({ method: req.method, path: req.url, authorized }) + "\n");
    if (!authorized) return send(res, 401, "application/json", '{"error":"UNAUTHORIZED"}');
    const route = `${req.method} ${req.url}`;
    if (route === "GET /v1/ai/wallet") return send(res, 200, "application/json", wallet);
    if (route === "GET /v1/ai/catalog") return json(res, 200, catalog);
    if (route === "GET /v1/ai/consent") {
      const documents = { terms: "https://quorvane.com/terms/", privacy: "https://quorvane.com/privacy/", eula: "https://quorvane.com/eula/" };
      return json(res, 200, { accountId, legalVersion: "2026-10-27", accepted: true, adultAttested: true, acceptedAt: now(), documents });
    }
    if (route === "GET /v1/ai/billing/offers") return json(res, 200, { offers: [], membership: null });
    if (route === "GET /v1/ai/jobs") return json(res, 200, { jobs });
    if (route === "POST /v1/ai/quotes") return json(res, ...quoteFor(sent ?? {}));
    if (route === "POST /v1/ai/jobs") return json(res, ...submit(sent ?? {}));
    const jobPath = /^\/v1\/ai\/jobs\/([^/]+)(\/cancel)?$/.exec(req.url);
    const job = jobPath && jobs.find((j) => j.jobId === decodeURIComponent(jobPath[1]));
    if (job && req.method === "GET" && !jobPath[2]) return json(res, 200, poll(job));
    if (job && req.method === "POST" && jobPath[2]) {
      if (job.status === "running") job.status = "cancelled";
      return json(res, 200, job);
    }
    const asset = req.method === "GET" && /^\/v1\/ai\/assets\/([^/]+)\/content$/.exec(req.url);
    if (asset && assets.has(asset[1])) {
      const { type, file } = assets.get(asset[1]);
      return send(res, 200, type, readFileSync(file));
    }
    send(res, 404, "application/json", asset ? '{"error":"ASSET_NOT_FOUND"}' : '{"error":"NOT_FOUND"}');
  });
});
server.listen(0, "127.0.0.1", () => console.log(`listening ${server.address().port}`));
process.on("SIGTERM", () => {
  server.close(() => process.exit(0));
  server.closeAllConnections();
});
