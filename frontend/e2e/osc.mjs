// For the browser tests and benchmarks of controller input: OSC over real UDP (a message with
// one float argument, a free port on 127.0.0.1 and a datagram sent to it) and a blank
// project to map controls in.
import { createSocket } from 'node:dgram';

// A message with one argument: a float32, or an int32 when `type` is 'i' (transport actions
// take the integer 1).
export function oscMessage(address, value, type = 'f') {
  const text = (s) => {
    const b = Buffer.alloc(Math.ceil((Buffer.byteLength(s) + 1) / 4) * 4);
    b.write(s);
    return b;
  };
  const arg = Buffer.alloc(4);
  if (type === 'i') arg.writeInt32BE(value);
  else arg.writeFloatBE(value);
  return Buffer.concat([text(address), text(`,${type}`), arg]);
}

export async function freeUdpPort() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

export async function sendOsc(port, address, value, type = 'f') {
  const socket = createSocket('udp4');
  await new Promise((resolve, reject) => socket.send(oscMessage(address, value, type), port, '127.0.0.1', (e) => (e ? reject(e) : resolve())));
  socket.close();
}

// A blank project of one solid colour through the welcome screen's "New project" dialog.
export async function newSolidProject(page, width, height, colour) {
  await page.getByRole('button', { name: 'New project', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'New project' });
  await dialog.waitFor();
  await dialog.getByLabel('Project name').fill('Controls');
  await dialog.getByLabel('Width', { exact: true }).fill(String(width));
  await dialog.getByLabel('Height', { exact: true }).fill(String(height));
  await dialog.getByText('Solid colour', { exact: true }).click();
  await dialog.getByLabel('Fill colour', { exact: true }).fill(colour);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
}

// Counts, in the page, the input boundaries it asks the host for and those the host has answered
// (`window.__qvBoundaries`). A mapping edit, a region edit, "Enable control" and a learn each ask
// for one, and the switch and the new rows show before the host answers it: an OSC message that
// reaches the host before the boundary is dropped with the events before it. Added as an init
// script.
export function countBoundaries() {
  const counts = { asked: 0, answered: 0 };
  window.__qvBoundaries = counts;
  const fetch = window.fetch;
  window.fetch = (input, init) => {
    const answer = fetch.call(window, input, init);
    if (String(input).startsWith('/invoke/discard_control_input_events')) {
      counts.asked += 1;
      // Answered once the whole answer is in: the page takes it up right after.
      const done = () => (counts.answered += 1);
      answer.then((r) => r.clone().arrayBuffer()).then(done, done);
    }
    return answer;
  };
}
