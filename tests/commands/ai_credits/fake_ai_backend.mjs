// A loopback fake of the maker's backend for the AI commands: plain HTTP on 127.0.0.1 at a
// random port, printed as "listening PORT" on its first line of standard output.
//   node fake_ai_backend.mjs REQUEST_LOG ID=MEDIA_TYPE=FILE...
// POST /desktop/auth/ai-session answers an AI session for the refresh token in
// QV_FAKE_REFRESH_TOKEN (any other token: 401); with the bearer token QV_FAKE_ACCESS_TOKEN,
// GET /v1/ai/wallet answers QV_FAKE_WALLET and GET /v1/ai/assets/ID/content the file of that
// id with its media type. Every request is appended to REQUEST_LOG as one JSON line of its
// method, path and whether it carried the expected token.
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
const assets = new Map();
for (const arg of assetArgs) {
  const [id, type, file] = arg.split("=");
  assets.set(id, { type, file });
}

function send(res, status, type, body) {
  res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
  res.end(body);
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    let authorized = req.headers.authorization === `Bearer ${accessToken}`;
    if (req.method === "POST" && req.url === "/desktop/auth/ai-session") {
      let sent = null;
      try {
        sent = JSON.parse(body).refreshToken;
      } catch {}
      authorized = sent === refreshToken;
      appendFileSync(log, JSON.stringify({ method: req.method, path: req.url, authorized }) + "\n");
      if (!authorized) return send(res, 401, "application/json", '{"error":"UNAUTHORIZED"}');
      const expiresAt = Math.floor(Date.now() / 1000) + 3600;
      return send(res, 200, "application/json", JSON.stringify({ accountId, accessToken, expiresAt }));
    }
    appendFileSync(log, JSON.stringify({ method: req.method, path: req.url, authorized }) + "\n");
    if (!authorized) return send(res, 401, "application/json", '{"error":"UNAUTHORIZED"}');
    if (req.method === "GET" && req.url === "/v1/ai/wallet") return send(res, 200, "application/json", wallet);
    const asset = req.method === "GET" && /^\/v1\/ai\/assets\/([^/]+)\/content$/.exec(req.url);
    if (asset && assets.has(asset[1])) {
      const { type, file } = assets.get(asset[1]);
      return send(res, 200, type, readFileSync(file));
    }
    send(res, 404, "application/json", '{"error":"ASSET_NOT_FOUND"}');
  });
});
server.listen(0, "127.0.0.1", () => console.log(`listening ${server.address().port}`));
process.on("SIGTERM", () => server.close(() => process.exit(0)));
