// An https loopback stand-in for the maker's usage-event and support-ticket endpoints, with a
// certificate of its own made by openssl for 127.0.0.1 (the host trusts it through
// QUORVANE_BACKEND_CA_BUNDLE). It acknowledges every uploaded event as accepted and answers
// every ticket with ticket number 42; the requests it received are kept for the test.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

export const FAKE_TICKET = { ticketId: 'T-42', ticketNumber: 42 };

function makeCertificate(dir) {
  const key = join(dir, 'backend-key.pem');
  const cert = join(dir, 'backend-cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE',
  ], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert), certPath: cert };
}

// The parts of a multipart/form-data body: name, filename, content type and bytes.
export function parseMultipart(body, contentType) {
  const boundary = /boundary="?([^";]+)"?/.exec(contentType ?? '')?.[1];
  if (!boundary) return [];
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at !== -1) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    if (next === -1) break;
    const chunk = body.subarray(start + 2, next - 2);
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString('utf8');
    const data = chunk.subarray(split + 4);
    parts.push({
      name: /name="([^"]*)"/.exec(head)?.[1] ?? null,
      filename: /filename="([^"]*)"/.exec(head)?.[1] ?? null,
      type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? null,
      data,
      sha256: createHash('sha256').update(data).digest('hex'),
    });
    at = next;
  }
  return parts;
}

export async function startFakeSupportBackend(dir) {
  const { key, cert, certPath } = makeCertificate(dir);
  const events = [];
  const tickets = [];
  const others = [];
  const server = createServer({ key, cert }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'POST' && req.url === '/v1/product-events') {
        const upload = JSON.parse(body.toString('utf8'));
        events.push(upload);
        return send(200, { accepted: upload.events.map((e) => e.event_id), duplicates: [], invalid: [] });
      }
      if (req.method === 'POST' && req.url === '/v1/support/tickets') {
        tickets.push(parseMultipart(body, req.headers['content-type']));
        return send(201, FAKE_TICKET);
      }
      others.push(`${req.method} ${req.url}`);
      return send(404, { error: 'not_found' });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    certPath,
    events,
    tickets,
    others,
    stop: () => new Promise((r) => server.close(r)),
  };
}
