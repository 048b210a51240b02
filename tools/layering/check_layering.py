#!/usr/bin/env python3
"""Fails when an area under src/ includes an area it may not include.

Each area is a folder src/<area>/; an include "<area>/..." in one of its files is an arrow
from the file's area to that area. The table below is the whole layering: the areas an
area may include besides itself. An area missing from the table, or an arrow the table
does not list, is an error.

Each folder src/<area>/ is also the namespace quorvane::<area> (nested namespaces below it as
the code likes). A file may open another area's namespace only to forward-declare a type of
it; a definition there is an error.

Usage: check_layering.py [SOURCE_ROOT]   (default: the repository above this file)
"""

import pathlib
import re
import sys

BOTTOM = ["base", "json", "platform", "logging", "records"]
FRAME_AREAS = ["pixel", "image", "assets", "gpu"]

# area: the areas it may include.
MAY_INCLUDE = {
    # small generic helpers, nothing of one subsystem
    "base": [],
    # the JSON value, its reader and writer, and the record descriptions
    "json": [],
    # the operating system: folders, processes, secrets, key-value store, URLs
    "platform": ["base", "json"],
    # log filters, writers and log files, performance spans
    "logging": ["platform", "base"],
    # records written by several areas: analytics, event and status payloads
    "records": ["json"],
    # the managed state registry and the states the commands share
    "state": ["project", "renderer", "effects", "video", "audio"] + FRAME_AREAS + BOTTOM,
    # MIDI and loopback OSC input into a polled event queue
    "control_input": ["json", "base"],
    # the compiled-in configuration, the command authority, the embedded front end
    "appconfig": ["platform", "base", "json", "logging"],
    # the GPU context, pipelines, layer buffers and passes
    "gpu": ["logging", "base", "json", "platform"],
    # the presenter thread, frame admission and the present passes into an offscreen target
    "output_presenter": ["gpu", "pixel", "logging", "base", "json", "platform"],
    # what the renderer and the effects both do on frames
    "pixel": ["base", "json"],
    # image state, decoders, export encoders, colour management
    "image": BOTTOM,
    # the asset store, import and the decode and font caches
    "assets": ["image"] + BOTTOM,
    # video files through FFmpeg, the video source store and the live video sessions
    "video": ["image", "pixel"] + BOTTOM,
    # the smart mask models, their runtime and the mask's parameter record
    "smart_mask": FRAME_AREAS + BOTTOM,
    # the effect dispatch and the effect families
    "effects": ["smart_mask", "video"] + FRAME_AREAS + BOTTOM,
    # the layer stack model and the stack renderer
    "renderer": ["effects", "video"] + FRAME_AREAS + BOTTOM,
    # the project document, its records, the archive and media references
    "project": ["renderer", "effects", "video"] + FRAME_AREAS + BOTTOM,
    # the shared-frame rings that hand frames to a page through shared memory
    "shared_frames": ["base", "json", "logging"],
    # the command dispatcher, message channels, start-up and the blocking pool (it sets the
    # crash-report tags through the crash area's header-only scope, without linking the reporter)
    "shell": ["control_input", "state", "crash", "shared_frames"] + BOTTOM,
    # crash reporting: handler, companion, report client
    "crash": BOTTOM,
    # the window hosts, file dialogs, the page bridge and the windows' native presentation
    # surfaces
    "host": ["shell", "appconfig", "output_presenter"] + BOTTOM,
    # the web process extension that WebKit loads (linked into no program)
    "web_extension": [],
    # the camera library loaded at run time (namespace framewell; links nothing of the editor)
    "camera": [],
    # keyframe animation and the frame renderer of previews and exports
    "animation": ["state", "project", "renderer", "effects", "video", "pixel", "image"] + BOTTOM,
    # native presentation of the editor canvas: identity, mailbox, pending frames, commands
    "native_present": ["shell", "shared_frames", "state", "renderer", "effects", "video", "output_presenter"]
    + FRAME_AREAS + BOTTOM,
    # live render runs: in-place stack edits, live output, presentation and devices (a run's
    # frames are staged and accepted onto the Canvas Output's presenter)
    "live": ["native_present", "realtime_output", "shell", "shared_frames", "state", "project",
             "animation", "renderer", "effects", "video"]
    + FRAME_AREAS + BOTTOM,
    # audio analysis: spectrum, live analysis block, onsets, tempo, the analysis result record
    "audio": ["project", "renderer", "effects", "video", "smart_mask"] + FRAME_AREAS + BOTTOM,
    # animated previews encoded as looping WebP
    "preview": ["animation", "renderer", "effects", "video"] + FRAME_AREAS + BOTTOM,
    # the front-end commands
    "commands": ["shell", "state", "appconfig", "renderer", "effects", "project", "video",
                 "animation", "preview", "smart_mask", "live", "native_present", "audio",
                 "realtime_output", "shared_frames", "product_analytics"]
    + FRAME_AREAS + BOTTOM,
    # the Canvas Output window's frame path: state record, staging, accept and completions,
    # telemetry and metrics, the live performance clock
    "realtime_output": ["shell", "state", "output_presenter"] + FRAME_AREAS + BOTTOM,
    # the editor's side of the virtual camera: frame conversion, output thread, status, commands
    "virtual_camera": ["realtime_output", "output_presenter", "shell", "state"] + FRAME_AREAS
    + BOTTOM,
    # the tool catalogue of the automation interface and the check of a call's parameters
    "mcp": BOTTOM,
    # the automation bridge: paired clients, AI control on and off, the /rpc endpoint
    "automation": ["mcp", "image", "shell", "state", "appconfig"] + BOTTOM,
    # product analytics: the usage event, its queued envelope and the persisted queue
    "product_analytics": ["project", "appconfig"] + BOTTOM,
    # the executables
    "app": ["host", "appconfig", "shell", "crash", "commands", "state", "control_input", "video", "automation",
            "smart_mask", "native_present", "realtime_output", "shared_frames", "virtual_camera", "mcp"]
    + BOTTOM,
}

# Single headers an area may include from an area above it: inline code over the bottom
# areas only, so the includer needs no link to the area above.
MAY_INCLUDE_HEADERS = {
    # the live frame report and observer slot values that a pump run record holds
    "shell": ["live/live_frame_report.h"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
NAMESPACE = re.compile(r"\bnamespace\s+(quorvane(?:::\w+)*)\s*\{")
FORWARD_DECLARATION = re.compile(
    r"(?:class|struct|union)\s+\w+|enum\s+(?:class\s+|struct\s+)?\w+\s*:\s*[\w:]+")


def strip_comments_and_strings(text: str) -> str:
    """The text with comments, string and character literals blanked (line breaks kept)."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def namespace_errors(area: str, rel: pathlib.Path, text: str) -> list:
    """Blocks of another area's namespace that hold more than forward declarations."""
    code = strip_comments_and_strings(text)
    errors = []
    for m in NAMESPACE.finditer(code):
        parts = m.group(1).split("::")
        if len(parts) > 1 and parts[1] == area:
            continue
        depth, end = 1, m.end()
        while end < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[end], 0)
            end += 1
        body = code[m.end():end - 1]
        if all(FORWARD_DECLARATION.fullmatch(statement.strip()) for statement in body.split(";")
               if statement.strip()):
            continue
        number = code.count("\n", 0, m.start()) + 1
        errors.append(f"{rel}:{number}: a file of src/{area} defines names in namespace "
                      f"{m.group(1)}, not quorvane::{area}")
    return errors


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    src = root / "src"
    areas = sorted(p.name for p in src.iterdir() if p.is_dir())
    errors = []
    for area in areas:
        if area not in MAY_INCLUDE:
            errors.append(f"src/{area}: area missing from the layering table")
    for area in areas:
        allowed = set(MAY_INCLUDE.get(area, [])) | {area}
        for path in sorted((src / area).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(errors="replace")
            if area in MAY_INCLUDE:
                errors.extend(namespace_errors(area, path.relative_to(root), text))
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if line.split('"')[1] in MAY_INCLUDE_HEADERS.get(area, []):
                    continue
                if target in areas and target not in allowed:
                    rel = path.relative_to(root)
                    errors.append(f"{rel}:{number}: {area} may not include {target}: {line.strip()}")
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} layering error(s)")
        return 1
    print(f"layering holds for {len(areas)} areas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
