// A loopback fake of the outside 3D-model library for the browser tests: its web API under
// /api/ and its file host under /file/ph-assets/Models/ on one port of 127.0.0.1. The
// test host is pointed at it with QV_TESTHOST_MODEL_LIBRARY_ORIGIN (a setting of the test host
// alone); it then reaches the files through the name "localhost".
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { PNG } from 'pngjs';

// One triangle with a base-colour texture, packed as the library packs a model.
function trianglePackage() {
  const png = new PNG({ width: 4, height: 4 });
  png.data.fill(180);
  const texture = PNG.sync.write(png);
  const buffer = Buffer.from(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]).buffer);
  const gltf = JSON.stringify({
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }] }],
    materials: [{ name: 'Oak', pbrMetallicRoughness: { baseColorTexture: { index: 0 } } }],
    textures: [{ source: 0 }],
    images: [{ uri: 'textures/oak.png' }],
    buffers: [{ uri: 'buffers/model.bin', byteLength: buffer.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: buffer.length }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 0] }],
  });
  return { 'model.gltf': Buffer.from(gltf), 'buffers/model.bin': buffer, 'textures/oak.png': texture };
}

export const FAKE_MODELS = {
  wooden_chair: { type: 2, name: 'Wooden Chair', category: 'furniture', authors: { Ada: 'All' }, polycount: 1 },
  stone_lamp: { type: 2, name: 'Stone Lamp', category: 'furniture', authors: { Bo: 'All' }, polycount: 1 },
};

// `stalled` holds model ids whose files stop halfway: the head and half the body are sent,
// then nothing more until the client goes away.
export async function startFakeModelLibrary() {
  const files = new Map();
  const requests = [];
  const stalled = new Set();
  const pkg = trianglePackage();
  let port = 0;
  const listing = (id) => {
    const gltf = {};
    for (const res of ['1k', '2k']) {
      const entry = (name) => {
        const path = `${id}/${res}/${name}`;
        files.set(`/file/ph-assets/Models/${path}`, pkg[name]);
        return { url: `http://localhost:${port}/file/ph-assets/Models/${path}`, size: pkg[name].length, md5: createHash('md5').update(pkg[name]).digest('hex') };
      };
      gltf[res] = { gltf: { ...entry('model.gltf'), include: { 'buffers/model.bin': entry('buffers/model.bin'), 'textures/oak.png': entry('textures/oak.png') } } };
    }
    return { gltf };
  };
  const server = createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, 'http://127.0.0.1');
    const json = (v) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    if (url.pathname === '/api/assets') return json(FAKE_MODELS);
    if (url.pathname === '/api/search') {
      const q = url.searchParams.get('q') ?? '';
      return json({ results: Object.keys(FAKE_MODELS).filter((id) => id.includes(q.replace(/ /g, '_'))).map((slug) => ({ slug })) });
    }
    const m = /^\/api\/files\/(\w+)$/.exec(url.pathname);
    if (m && FAKE_MODELS[m[1]]) return json(listing(m[1]));
    const file = files.get(url.pathname);
    if (file && stalled.has(url.pathname.split('/')[4])) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.length });
      res.write(file.subarray(0, file.length >> 1));
      return;
    }
    if (file) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.length });
      return res.end(file);
    }
    res.writeHead(404);
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    stalled,
    stop: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
