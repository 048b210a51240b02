// Calls of the editor's automation endpoint as the MCP server makes them, for the browser tests
// and benchmarks: one connection per call, the paired client's token and ids, the discovery
// file's address and instance.
import { readFileSync } from 'node:fs';
import { clickSettled } from './menu-motion.mjs';

/** The discovery file a connection file names: { url, instanceId, … }. */
export function discoveryOf(connection) {
  return JSON.parse(readFileSync(connection.discoveryPath, 'utf8'));
}

/** Posts one JSON-RPC call; answers the HTTP status, the parsed body (or null) and the text. */
export async function postRpc(connection, discovery, method, params = {}) {
  const response = await fetch(discovery.url, {
    method: 'POST',
    headers: {
      authorization: `Bearer ${connection.token}`,
      'x-quorvane-client': connection.clientId,
      'x-quorvane-instance': discovery.instanceId,
      'content-type': 'application/json',
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const text = await response.text();
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    // not JSON: the caller reports the text
  }
  return { status: response.status, body, text };
}

/** A command of the editor invoked with the page's token, as the page calls it. */
export async function hostInvoke(url, name, args = {}) {
  const u = new URL(url);
  const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, u), {
    method: 'POST',
    headers: { 'x-quorvane-token': u.searchParams.get('token'), 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await r.text();
  if (r.status !== 200) throw new Error(`${name}: ${r.status} ${text}`);
  return JSON.parse(text);
}

/** Switches AI control on as a user does (Settings, "Integrations", the switch) and closes Settings. */
export async function switchAiControlOn(page) {
  await page.keyboard.press('Control+,');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await clickSettled(settings.getByRole('tab', { name: 'Integrations' }));
  await settings.getByRole('switch', { name: 'AI control (MCP)' }).click();
  await settings.getByText('Ready for local AI clients', { exact: true }).waitFor({ timeout: 30000 });
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'hidden' });
}

/** A client paired through the editor's command, as the Integrations tab pairs it: its connection file. */
export async function pairedConnection(url, client) {
  const paired = await hostInvoke(url, 'pair_mcp_client', client);
  return JSON.parse(readFileSync(paired.config.mcpServers.quorvane.args[2], 'utf8'));
}
