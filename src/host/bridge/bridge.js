// The page's one bridge to the editor: `invoke` calls a command, `listen` receives events.
// It works the same in the product window (app://localhost/) and in the loopback test host
// (http://127.0.0.1:PORT/); page code never needs to know which one it runs in.
//
//   invoke(name, args)          args: a plain object (sent as JSON), or an ArrayBuffer /
//                               typed array (sent as raw bytes); options.headers go with it.
//                               Resolves with the JSON value or an ArrayBuffer; rejects with
//                               the command's error text. options.into(length) may hand over
//                               an ArrayBuffer of exactly that length for a byte answer to be
//                               read into (over loopback HTTP): the answer is that memory.
//                               options.onResponse() is called once the answer's status
//                               has arrived, before its body is read (the command has ended).
//   listen(event, handler)      handler receives { event, payload }; resolves with a
//                               function that stops listening.
//   new Channel(onmessage)      a channel to pass as a command argument: the editor sends
//                               ordered JSON messages on it to this page (onmessage gets
//                               each message) for as long as the page stays open.
//   capabilities                what this host offers, as the host tells it before the
//                               page's scripts run: the product window offers the native
//                               presenter, the loopback test host nothing, so pages there
//                               take their fallback paths. Shared buffers are never offered.

const inWindow = typeof location !== "undefined" && location.protocol === "app:";

const hostCapabilities = (typeof window !== "undefined" && window.__quorvaneHostCapabilities) || {};

export const capabilities = Object.freeze({
  sharedBuffers: hostCapabilities.sharedBuffers === true,
  nativePresenter: hostCapabilities.nativePresenter === true,
});

function isBytes(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// This page's own id: channels are addressed to it, so another page (or this one reloaded)
// never receives them.
const pageId =
  typeof crypto !== "undefined" && crypto.randomUUID
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
const channels = new Map(); // channel id -> Channel
let nextChannelId = 1;

export class Channel {
  constructor(onmessage) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }
  // Stops taking messages; the editor's next send on it fails.
  close() {
    channels.delete(this.id);
  }
  toJSON() {
    return { __quorvaneChannel: this.id, page: pageId };
  }
}

function deliverToChannel(id, message) {
  const channel = channels.get(id);
  if (!channel) return false;
  try {
    if (channel.onmessage) channel.onmessage(message);
  } catch (e) {
    console.error(e);
  }
  return true;
}

// Over loopback HTTP a byte answer of known length is read straight into one buffer of that
// size: a reader that fills the caller's buffer ("byob") saves Chromium a copy and an
// allocation per chunk, and where a body offers no such reader it is read chunk by chunk
// into the buffer; either takes a fraction of the time of `arrayBuffer()` for frames of
// megabytes. The window's scheme answers are read whole, which is the faster there.
async function readBytes(response, into) {
  const length = Number(response.headers.get("content-length"));
  const encoding = response.headers.get("content-encoding");
  if (inWindow || !response.body || !Number.isSafeInteger(length) || length <= 0 || (encoding && encoding !== "identity")) {
    return response.arrayBuffer();
  }
  let reader = null;
  try {
    reader = response.body.getReader({ mode: "byob" });
  } catch {
    // no byte stream here: the chunked read below
  }
  const given = into ? into(length) : null;
  const target = given instanceof ArrayBuffer && given.byteLength === length ? given : new ArrayBuffer(length);
  return reader ? readInto(reader, target) : readChunks(response.body.getReader(), target);
}

const tooLong = "the editor's answer is longer than its stated length";
const tooShort = "the editor's answer ended early";

// Each read fills the rest of the buffer, which comes back (moved) with the bytes read.
async function readInto(reader, buffer) {
  const length = buffer.byteLength;
  let offset = 0;
  while (offset < length) {
    const { done, value } = await reader.read(new Uint8Array(buffer, offset, length - offset));
    if (value) buffer = value.buffer;
    if (done) throw tooShort;
    offset += value.byteLength;
  }
  // One byte more than stated would be a broken answer.
  const { done, value } = await reader.read(new Uint8Array(1));
  if (!done || (value && value.byteLength > 0)) {
    await reader.cancel();
    throw tooLong;
  }
  return buffer;
}

async function readChunks(reader, buffer) {
  const length = buffer.byteLength;
  const bytes = new Uint8Array(buffer);
  let offset = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (offset + value.byteLength > length) {
      await reader.cancel();
      throw tooLong;
    }
    bytes.set(value, offset);
    offset += value.byteLength;
  }
  if (offset !== length) throw tooShort;
  return bytes.buffer;
}

// In the product window with its web process extension, a call with JSON arguments goes to
// the editor as a message of the page's own web process; a byte answer arrives as a buffer
// over shared memory, without the scheme's copies. The answers and errors are the scheme's.
function sharedInvoke(name, argsJson) {
  return new Promise((resolve, reject) => {
    window.__quorvaneSharedInvoke(name, argsJson, (status, value) => {
      if (status === 200) {
        if (value instanceof ArrayBuffer) return resolve(value);
        try {
          resolve(JSON.parse(value));
        } catch (e) {
          reject(`the editor's answer is not JSON: ${e && e.message ? e.message : e}`);
        }
      } else if (status === 400 || status === 0) {
        // the command's error text, or why its answer could not be brought here
        reject(value);
      } else {
        reject(`the editor refused the call (${status})`);
      }
    });
  });
}

export async function invoke(name, args = {}, options = {}) {
  // Messages on a channel argument need the event stream open before the command runs.
  if (!isBytes(args) && args && Object.values(args).some((v) => v instanceof Channel)) {
    await openChannel();
  }
  if (inWindow && !isBytes(args) && typeof window.__quorvaneSharedInvoke === "function") {
    const answer = sharedInvoke(name, JSON.stringify(args ?? {}));
    if (options.onResponse) answer.then(options.onResponse, () => {});
    return answer;
  }
  const headers = { ...(options.headers || {}) };
  let body;
  if (isBytes(args)) {
    headers["content-type"] = "application/octet-stream";
    body = args;
  } else {
    headers["content-type"] = "application/json";
    body = JSON.stringify(args ?? {});
  }
  let response;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: "POST",
      headers,
      body,
      credentials: "same-origin",
      cache: "no-store",
    });
  } catch (e) {
    throw `the editor is not reachable: ${e && e.message ? e.message : e}`;
  }
  if (options.onResponse) options.onResponse();
  const type = response.headers.get("content-type") || "";
  if (response.status === 200) {
    if (type.startsWith("application/octet-stream")) return readBytes(response, options.into);
    return response.json();
  }
  // A command's error is its text; a refused admission is reported as such.
  const text = await response.text();
  throw response.status === 400 ? text : `the editor refused the call (${response.status})`;
}

const handlers = new Map(); // event name -> Set of handlers
let opened = null;          // promise of the event channel being ready

function deliver(message) {
  if (message.channel !== undefined) {
    deliverToChannel(message.channel, message.message);
    return;
  }
  const set = handlers.get(message.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: message.event, payload: message.payload });
    } catch (e) {
      console.error(e);
    }
  }
}

function openChannel() {
  if (opened) return opened;
  if (inWindow) {
    // The window hands events in by evaluating script on the page.
    window.__quorvaneDeliver = (message) => deliver(message);
    // The window sends channel messages with the page they are for; false tells it the
    // page or the channel is gone.
    window.__quorvaneChannelDeliver = (page, id, message) =>
      page === pageId && deliverToChannel(id, message);
    opened = Promise.resolve();
  } else {
    opened = new Promise((resolve, reject) => {
      const source = new EventSource(`/events?page=${encodeURIComponent(pageId)}`, {
        withCredentials: true,
      });
      source.onmessage = (e) => deliver(JSON.parse(e.data));
      source.onopen = () => resolve();
      source.onerror = () => {
        if (source.readyState === EventSource.CLOSED) reject("the event channel closed");
      };
    });
  }
  return opened;
}

export async function listen(event, handler) {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  await openChannel();
  return () => set.delete(handler);
}
