// Replaying a page's `update_effect_params` calls from node, back to back, for the benchmarks
// that compare the page's render rate with the bare round trips.
import { percentile } from './testhost.mjs';

// The same calls from node, back to back, with the page's session cookie. Besides the rate,
// the median time of a call to its answer's headers (the native render and the request) and
// to read its body, to set beside the page's own figures for the same two halves.
export async function direct(url, bodies, cookies) {
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  const target = new URL('/invoke/update_effect_params', url);
  target.search = '';
  let ok = 0;
  let error = null;
  // Each answer carries the mirror's new generation (bytes 9..16 of the 18-byte header); the
  // next call names it, as the page does.
  let generation = null;
  const toHeaders = [];
  const toBody = [];
  const send = async (args) => {
    const sent = performance.now();
    const r = await fetch(target, { method: 'POST', headers: { 'content-type': 'application/json', cookie, origin: target.origin }, body: JSON.stringify(args) });
    const answered = performance.now();
    const bytes = Buffer.from(await r.arrayBuffer());
    toHeaders.push(answered - sent);
    toBody.push(performance.now() - answered);
    return { r, bytes };
  };
  const started = performance.now();
  for (const body of bodies) {
    const args = JSON.parse(body);
    if (generation !== null) args.expectedGeneration = generation;
    let { r, bytes } = await send(args);
    const stale = !r.ok && /mirror at (\d+)/.exec(bytes.toString('utf8'));
    if (stale) {
      args.expectedGeneration = Number(stale[1]);
      ({ r, bytes } = await send(args));
    }
    if (r.ok && bytes.length >= 18) {
      ok++;
      generation = Number(bytes.readBigUInt64LE(9));
    } else error ??= `${r.status} ${bytes.toString('utf8').slice(0, 200)}`;
  }
  const seconds = (performance.now() - started) / 1000;
  return { rate: bodies.length / Math.max(seconds, 1e-6), ok, error, toHeaders: percentile(toHeaders, 50), toBody: percentile(toBody, 50) };
}
