#!/usr/bin/env python3
"""End-to-end renders through quorvane-testhost over loopback HTTP.

usage: e2e_render.py HOST_EXE identity|correction_blur

Sources are tagged Display P3, the working space every load converts to.
identity:         a generated PNG is loaded, imported as an asset, drawn by one image layer at
                  identity placement, exported as PNG; the exported pixels equal the source.
correction_blur:  [image layer, image_correction (brightness +20, contrast +10), gaussian_blur]
                  is rendered, exported and compared with a reference computed here, within 1.
sharpen_gpu:      [image layer, filter sharpen] is rendered by a host on the software Vulkan
                  driver (the GPU unsharp mask) and by one with the GPU switched off (the CPU
                  mask); the two exports are equal and only the first host opened an adapter.
grid_gpu:         [image layer, texture 16-bit grid] (the shared per-pixel GPU program only):
                  drawn by the host on the software driver, refused with the runner's
                  message by the host with the GPU switched off.
"""
import json, math, os, re, struct, subprocess, sys, tempfile, urllib.request, zlib


def png_encode(w, h, rgba):
    raw = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    # Tagged Display P3 (cICP 12/13/0/1), the working space, so loading converts nothing.
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"cICP", bytes((12, 13, 0, 1))) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_decode(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, hdr = 8, b"", None
    while pos < len(data):
        n, t = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if t == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif t == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype, _, _, interlace = hdr
    assert depth == 8 and interlace == 0 and ctype in (2, 6), f"unexpected PNG form {hdr}"
    bpp = 4 if ctype == 6 else 3
    raw, stride, out, prev = zlib.decompress(idat), w * bpp, bytearray(), bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        for x in range(w):
            px = line[x * bpp:x * bpp + bpp]
            out += px if bpp == 4 else px + b"\xff"
    return w, h, out


def byte(v):
    if v != v: return 0
    r = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)
    return max(0, min(255, int(r)))


def reference(w, h, src, brightness, contrast, sigma):
    c = max(-100, min(100, contrast)) * 2.55
    factor = (c + 255) * 259 / ((259 - c) * 255)
    b = max(-100, min(100, brightness)) * 1.27
    table = [byte((v - 128) * factor + 128 + b) for v in range(256)]
    px = bytearray(src)
    for i in range(0, len(px), 4):
        for k in range(3):
            px[i + k] = table[px[i + k]]
    r = math.ceil(3 * sigma)
    s = max(r / 3, 0.5)
    wts = [math.exp(-(i * i) / (2 * s * s)) for i in range(-r, r + 1)]
    total = sum(wts)
    wts = [x / total for x in wts]
    def sep(inp, horizontal):
        out = bytearray(inp)
        for y in range(h):
            for x in range(w):
                for k in range(3):
                    acc = 0.0
                    for l in range(2 * r + 1):
                        if horizontal:
                            xx, yy = min(max(x + l - r, 0), w - 1), y
                        else:
                            xx, yy = x, min(max(y + l - r, 0), h - 1)
                        acc += wts[l] * inp[(yy * w + xx) * 4 + k]
                    out[(y * w + x) * 4 + k] = byte(acc)
        return out
    return sep(sep(px, True), False)


class Host:
    def __init__(self, exe, work):
        self.out = open(os.path.join(work, "stdout"), "w+")
        self.proc = subprocess.Popen([exe, "--port", "0"], stdout=self.out,
                                     stderr=open(os.path.join(work, "stderr"), "w"))
        import time
        for _ in range(200):
            self.out.seek(0)
            line = self.out.readline()
            if line.startswith("quorvane-testhost listening on "): break
            time.sleep(0.05)
        m = re.match(r"^quorvane-testhost listening on (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64})$",
                     line.strip())
        if not m: raise SystemExit(f"bad start line: {line!r}")
        self.base, self.token = m.group(1), m.group(2)

    def call(self, name, args):
        req = urllib.request.Request(f"{self.base}/invoke/{name}", data=json.dumps(args).encode(),
                                     headers={"x-quorvane-token": self.token,
                                              "content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def ok(self, name, args):
        status, body = self.call(name, args)
        if status != 200:
            raise SystemExit(f"FAIL {name}: {status} {body[:400]!r}")
        return body

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def source_pixels(w, h, photo):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            if photo:  # smooth gradients with some texture, like a photograph
                r = 128 + 90 * math.sin(x / 9.0) * math.cos(y / 13.0)
                g = 40 + 3 * x + 2 * y
                b = 200 - 2 * x + 25 * math.sin((x + y) / 5.0)
                px += bytes((byte(r), byte(g), byte(b), 255))
            else:  # every pixel different, no structure
                px += bytes(((x * 37 + y * 11) & 255, (x * 5 + y * 71) & 255,
                             (x * y * 13 + 7) & 255, 255))
    return px


def render_and_export(host, work, w, h, src, extra_items):
    png_path = os.path.join(work, "source.png")
    with open(png_path, "wb") as f:
        f.write(png_encode(w, h, src))
    size = json.loads(host.ok("load_and_store_image", {"path": png_path}))
    if size != [w, h]: raise SystemExit(f"FAIL load_and_store_image answered {size}")
    meta = json.loads(host.ok("import_asset_path", {"path": png_path}))
    asset_id = meta["id"] if "id" in meta else meta["assetId"]
    items = [{"kind": "effect", "id": "img", "type": "image", "enabled": True,
              "parameters": {"assetId": asset_id}, "order": 0}] + extra_items
    body = host.ok("render_effect_stack", {"items": items, "scale": 1})
    pixels = body[18:]
    if len(pixels) != w * h * 4:
        raise SystemExit(f"FAIL render answer has {len(pixels)} pixel bytes, expected {w * h * 4}")
    out_path = os.path.join(work, "export.png")
    host.ok("export_image", {"imageData": list(pixels), "width": w, "height": h,
                             "format": "png", "colorSpace": "display-p3", "path": out_path})
    with open(out_path, "rb") as f:
        ew, eh, exported = png_decode(f.read())
    if (ew, eh) != (w, h): raise SystemExit(f"FAIL exported size {ew}x{eh}")
    if exported != pixels: raise SystemExit("FAIL exported PNG differs from the render answer")
    return exported


def first_difference(a, b, w, tolerance):
    for i in range(len(a)):
        if abs(a[i] - b[i]) > tolerance:
            p = i // 4
            return f"pixel ({p % w},{p // w}) channel {i % 4}: got {a[i]}, expected {b[i]}"
    return None


LAVAPIPE_ICD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                            "lavapipe", "lvp_icd.json")


# The software driver compiles each program inside its first readback: on a loaded machine
# that can take longer than the editor's own readback limit.
GPU_MODES = (("on", {"VK_ICD_FILENAMES": LAVAPIPE_ICD, "QV_TESTHOST_GPU_READBACK_WAIT_SECONDS": "300"}),
             ("off", {"QUORVANE_DISABLE_GPU": "1"}))


def render_with_gpu_modes(exe, work, w, h, src, items):
    """Renders [image layer] + items once per GPU mode in a host of its own; per mode the
    exported pixels (or the render's error text) and whether the host opened an adapter
    (the device opens on first use, so an adapter means an effect reached the GPU)."""
    if not os.path.exists(LAVAPIPE_ICD):
        raise SystemExit(f"FAIL: no software Vulkan driver at {LAVAPIPE_ICD}")
    results = {}
    for mode, env in GPU_MODES:
        run_dir = os.path.join(work, mode)
        os.makedirs(run_dir)
        saved = dict(os.environ)
        os.environ.pop("QUORVANE_DISABLE_GPU", None)
        os.environ.update(env)
        try:
            host = Host(exe, run_dir)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            try:
                outcome = render_and_export(host, run_dir, w, h, src, items)
            except SystemExit as failed:
                outcome = str(failed)
        finally:
            host.close()
        host.out.seek(0)
        results[mode] = (outcome, "adapter selected" in host.out.read())
    return results


def sharpen_gpu_on_and_off(exe, work):
    w, h = 64, 48
    src = source_pixels(w, h, photo=True)
    sharpen = [{"kind": "effect", "id": "sharpen", "type": "filter", "enabled": True,
                "parameters": {"effectType": "sharpen", "amount": 250, "blurRadius": 3,
                               "blurRadiusUnit": "px", "threshold": 2}, "order": 1}]
    r = render_with_gpu_modes(exe, work, w, h, src, sharpen)
    (on, on_gpu), (off, off_gpu) = r["on"], r["off"]
    if isinstance(on, str) or isinstance(off, str):
        raise SystemExit(f"FAIL sharpen_gpu: {on if isinstance(on, str) else off}")
    if not on_gpu: raise SystemExit("FAIL sharpen_gpu: the host on the software driver opened no adapter")
    if off_gpu: raise SystemExit("FAIL sharpen_gpu: the host with the GPU switched off opened an adapter")
    if on == src: raise SystemExit("FAIL sharpen_gpu: the sharpen changed nothing")
    diff = first_difference(on, off, w, 0)
    return diff and f"GPU and CPU renders differ at {diff}"


def grid_gpu_on_and_off(exe, work):
    """16-bit grid runs on the shared per-pixel GPU program only: drawn with the GPU, the
    runner's error without it."""
    w, h = 64, 48
    src = source_pixels(w, h, photo=True)
    grid = [{"kind": "effect", "id": "grid", "type": "texture", "enabled": True,
             "parameters": {"effectType": "sixteen_bit_grid"}, "order": 1}]
    r = render_with_gpu_modes(exe, work, w, h, src, grid)
    (on, on_gpu), (off, off_gpu) = r["on"], r["off"]
    if isinstance(on, str): return on
    if not on_gpu: return "the host on the software driver opened no adapter"
    if on == src: return "the grid changed nothing"
    want = "16-bit Grid requires a GPU adapter: GPU disabled by QUORVANE_DISABLE_GPU"
    if not isinstance(off, str) or want not in off or off_gpu:
        return f"without the GPU: {off if isinstance(off, str) else 'a frame'}, expected {want!r}"
    return None


def main():
    exe, case = sys.argv[1], sys.argv[2]
    gpu_cases = {"sharpen_gpu": sharpen_gpu_on_and_off, "grid_gpu": grid_gpu_on_and_off}
    if case in gpu_cases:
        with tempfile.TemporaryDirectory() as work:
            problem = gpu_cases[case](exe, work)
        if problem: raise SystemExit(f"FAIL {case}: {problem}")
        print(f"{case}: passed")
        return
    with tempfile.TemporaryDirectory() as work:
        host = Host(exe, work)
        try:
            w, h = 64, 48
            if case == "identity":
                src = source_pixels(w, h, photo=False)
                got = render_and_export(host, work, w, h, src, [])
                diff = first_difference(got, src, w, 0)
            else:
                src = source_pixels(w, h, photo=True)
                extra = [{"kind": "effect", "id": "ic", "type": "image_correction", "enabled": True,
                          "parameters": {"brightnessContrast": {"brightness": 20, "contrast": 10}},
                          "order": 1},
                         {"kind": "effect", "id": "blur", "type": "filter", "enabled": True,
                          "parameters": {"effectType": "gaussian_blur", "sigma": 2}, "order": 2}]
                got = render_and_export(host, work, w, h, src, extra)
                want = reference(w, h, src, 20, 10, 2.0)
                diff = first_difference(got, want, w, 1)
            if diff: raise SystemExit(f"FAIL {case}: {diff}")
        finally:
            host.close()
    print(f"{case}: passed")


if __name__ == "__main__":
    main()
