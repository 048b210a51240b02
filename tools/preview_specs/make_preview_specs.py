#!/usr/bin/env python3
"""Writes the effect browser's preview catalogue, src/commands/preview/preview_specs.json.

One record per preview key, in the browser's order: the effect type to apply, its
parameters and a two-second loop of one or two parameters. Most previews fade the effect
in and out through the layer's opacity; where a parameter shows the effect better it is
animated instead. The text is written with two-space indentation and CR LF line ends.

    python3 tools/preview_specs/make_preview_specs.py
"""
import json
import pathlib

KEYS = """anisotropic_kuwahara crop data_corruption__bit_crush data_corruption__channel_swap
data_corruption__compression data_corruption__data_mosh data_corruption__glitch_blocks
data_corruption__noise data_corruption__rgb_shift distortion__bloom_mosh distortion__bulge
distortion__cells_displacement distortion__chromatic_aberration distortion__droste
distortion__glass_tiles distortion__mirror_tile distortion__ripple distortion__shatter
distortion__swirl distortion__texture_displacement distortion__tiny_planet distortion__wave fft_eq
filter__blur filter__box_blur filter__edge_detection filter__emboss filter__gaussian_blur
filter__invert filter__laplace filter__motion_blur filter__posterize filter__prewitt filter__sharpen
filter__sobel filter__solarize filter__spin_blur filter__threshold filter__triangulation
filter__wireframe filter__zoom_blur generative__checker generative__gradient generative__perlin
generative__plasma generative__procedural generative__voronoi generative__whiteNoise
generative__worley gradient_map image_correction lut modulation pixel_sort reaction_diffusion
reaction_fusion slit_scan sonification surface__bokeh surface__broken_glass surface__film_grain
surface__light_elevation surface__motion_trails surface__paper_rip surface__sparkle
surface__spot_light surface__vignette texture__ascii texture__cross_hatching texture__dither
texture__halftone texture__ink_bleed data_corruption__pixelate texture__risograph translate
filter__tilt_shift_blur filter__color_replace filter__toon filter__watercolor filter__airbrush
texture__stipple texture__pixel_art texture__sixteen_bit_grid texture__data_mask
texture__shape_grid texture__mosaic distortion__kaleidoscope select__magic_wand select__lasso
select__polygonal select__magnetic matte__luma_key matte__color_key surface__bloom surface__glow
surface__diffusion_glow surface__halation surface__long_shadow surface__lens_flare
surface__anamorphic_flare distortion__dimension_lens screens__crt screens__ntsc screens__vhs
screens__scanlines screens__led_lcd distortion__liquify distortion__puppet_warp
distortion__directional_stretch distortion__twirl distortion__pinch distortion__fisheye
distortion__starburst_warp distortion__spectral_tear distortion__spectral_smear
distortion__phoenix_flow distortion__heat_mirage distortion__smear distortion__flow_field
pixel_stretch distortion__refraction distortion__prismatic_refraction distortion__liquid_glass
surface__caustic_glass surface__frosted_glass surface__scratched_glass distortion__reeded_glass
surface__wax surface__shatter_3d surface__crystal_facets surface__cracked_ice surface__plastic_wrap
data_corruption__spectral_barcode data_corruption__chroma_crush data_corruption__bit_plane
data_corruption__byte_stride data_corruption__posterize_glitch data_corruption__sample_hold
data_corruption__dc_block_shift data_corruption__teletext data_corruption__wavelet_smear
data_corruption__hsv_desync data_corruption__broken_scan data_corruption__recursive_feedback
three_d_augment particle__scatter particle__field particle__cymatic_sand particle__stipple_fields
particle__emitters""".split()

# Parameters beyond the variant name, for the previews that need them to show anything.
PARAMETERS = {
    # The crop record has no defaults: every member is given.
    "crop": {"transform": {"translate": {"x": 0.5, "y": 0.5}, "rotate": 0,
                           "scale": {"x": 1, "y": 1}, "anchor": {"x": 0.5, "y": 0.5}},
             "lockAspect": False, "aspectRatioPreset": "freeform",
             "aspectOrientation": "landscape", "gridOverlay": "off", "canvasRotate": "none",
             "flipHorizontal": False, "flipVertical": False},
    "sonification": {"effectType": "echo"},
    # Effects whose defaults leave the picture as it is.
    "filter__posterize": {"posterizeLevels": 4},
    "filter__threshold": {"threshold": 128},
    "data_corruption__rgb_shift": {"redOffsetX": 2, "blueOffsetX": -2},
    "fft_eq": {"preset": "wireframe"},
    "image_correction": {"brightnessContrast": {"contrast": 35},
                         "hueSaturation": {"hue": 40, "saturation": 30}},
    "translate": {"skewX": 12, "boundary": "mirror"},
    # Effects whose defaults change too little of the preview picture to be seen: the luma
    # key's threshold keys only its darkest swatches (onto a background as dark as they are),
    # the ink bleed runs a pixel or two below the darkest shapes only, and the stipple dots
    # take the colour of the picture they lie on.
    "matte__luma_key": {"threshold": 0.4, "softness": 0.15},
    "texture__ink_bleed": {"amount": 10, "inkThreshold": 0.55, "strength": 1, "contrast": 2},
    "particle__stipple_fields": {"colorMode": "white", "particleSize": 1, "density": 0.8},
    # The settings a new pixel sort layer gets: the record's own defaults sort nothing.
    "pixel_sort": {"pathMode": "linear", "sortBy": "brightness", "wavelength": 2,
                   "wavelengthUnit": "%", "thresholdLower": 25, "thresholdUpper": 75,
                   "target": "all", "order": "ascending", "trigger": "brightness",
                   "intervalMode": "threshold", "quantity": 100, "maxLength": 20},
    # Tools that act on what the user picks or draws (a colour, a region, strokes, pins): a
    # pick on the preview picture (its red disc, green disc, blue ellipse) stands in for it.
    "filter__color_replace": {"hasSeed": True, "seedX": 0.3, "seedY": 0.35,
                              "replaceColor": "#2060ff"},
    "matte__color_key": {"keyColor": "#2a9d55", "tolerance": 0.15},
    "select__magic_wand": {"regions": [{"id": "preview-region", "regionType": "wand",
                                        "seedX": 0.3, "seedY": 0.35, "tolerance": 48}]},
    "select__lasso": {"regions": [{"id": "preview-region", "regionType": "polygon", "points": [
        {"x": 0.18, "y": 0.6}, {"x": 0.3, "y": 0.56}, {"x": 0.5, "y": 0.58},
        {"x": 0.72, "y": 0.68}, {"x": 0.8, "y": 0.78}, {"x": 0.62, "y": 0.84},
        {"x": 0.4, "y": 0.8}, {"x": 0.22, "y": 0.7}]}]},
    "select__polygonal": {"regions": [{"id": "preview-region", "regionType": "polygon", "points": [
        {"x": 0.5, "y": 0.2}, {"x": 0.82, "y": 0.5}, {"x": 0.5, "y": 0.8}, {"x": 0.18, "y": 0.5}]}]},
    "select__magnetic": {"regions": [{"id": "preview-region", "regionType": "magnetic_polygon",
                                      "points": [{"x": 0.62, "y": 0.26}, {"x": 0.76, "y": 0.4},
                                                 {"x": 0.62, "y": 0.54}, {"x": 0.48, "y": 0.4}]}]},
    "distortion__liquify": {"anchors": [{"kind": "forward_warp", "x": 0.45, "y": 0.45,
                                         "dx": 0.15, "dy": 0.05, "radius": 25}]},
    "distortion__puppet_warp": {"pins": [
        {"id": "preview-pin-1", "restX": 0.3, "restY": 0.35, "x": 0.3, "y": 0.35, "fixed": True},
        {"id": "preview-pin-2", "restX": 0.5, "restY": 0.7, "x": 0.5, "y": 0.7, "fixed": True},
        {"id": "preview-pin-3", "restX": 0.62, "restY": 0.4, "x": 0.7, "y": 0.3}]},
    "distortion__swirl": {"swirlAngle": 0, "swirlRadius": 0.6},
    "distortion__tiny_planet": {"rotation": 0},
    "distortion__kaleidoscope": {"kaleidoRotation": 0, "segments": 6},
    # The default spots die out on the preview picture; a labyrinth grown from its edges
    # spreads over the loop.
    "reaction_diffusion": {"iterations": 220, "preset": "labyrinth", "seedMode": "edges"},
    "reaction_fusion": {"phase": 0},
    "surface__long_shadow": {"longShadowLength": 0.1, "longShadowIntensity": 0.2},
    "surface__lens_flare": {"anchorX": 0.2, "intensity": 0.3},
    "distortion__flow_field": {"flow": 0, "amount": 2},
    # The procedural texture reads one formula per channel; "labyrinth" names none of its
    # built-in patterns, so the formulas draw.
    "generative__procedural": {
        "preset": "labyrinth",
        **{f"expr{c}": "0.5 + 0.5 * sin(x * 12.0 + phase * tau) * cos(y * 12.0)" for c in "RGB"},
    },
}

# Tracks other than the fade of the layer's opacity: (path, values, form), where form is
# "back" (a, b, a), "rise" (three values) or "ramp" (two values, linear).
TRACKS = {
    "crop": [("transform.scale.x", (1, 0.55, 1), "back"), ("transform.scale.y", (1, 0.55, 1), "back")],
    "distortion__swirl": [("swirlAngle", (0, 70, 0), "back")],
    "distortion__tiny_planet": [("rotation", (0, 180, 360), "rise")],
    "reaction_diffusion": [("iterations", (220, 900, 1350), "rise")],
    "reaction_fusion": [("phase", (0, 0.5, 1), "rise")],
    "surface__long_shadow": [("longShadowLength", (0.1, 0.6, 0.1), "back"),
                             ("longShadowIntensity", (0.2, 0.9, 0.2), "back")],
    "surface__lens_flare": [("anchorX", (0.2, 0.8, 0.2), "back"), ("intensity", (0.3, 1, 0.3), "back")],
    "distortion__flow_field": [("flow", (0, 1), "ramp"), ("amount", (2, 24, 2), "back")],
    "distortion__kaleidoscope": [("kaleidoRotation", (0, 360), "ramp")],
    "distortion__phoenix_flow": [("phoenixPhase", (0, 1), "ramp")],
    "distortion__heat_mirage": [("miragePhase", (0, 1), "ramp")],
    "surface__caustic_glass": [("causticFlow", (0, 1), "ramp")],
    "particle__field": [("phase", (0, 1), "ramp")],
    "particle__cymatic_sand": [("phase", (0, 1), "ramp")],
    "particle__stipple_fields": [("phase", (0, 1), "ramp")],
    "particle__emitters": [("phase", (0, 1), "ramp")],
    "data_corruption__bit_plane": [("plane", (0, 7), "ramp")],
    "data_corruption__hsv_desync": [("hueSweep", (0, 360), "ramp")],
    "three_d_augment": [("lightAngle", (0, 360), "ramp")],
}

# Effects whose fade starts from nothing (they draw over the picture); the others fade
# between a trace of the effect and all of it.
FADE_FROM_ZERO = {"generative", "particle", "select", "matte"}


def keyframes(values, form):
    if form == "ramp":
        return [{"timestamp": 0, "value": values[0]},
                {"timestamp": 2, "value": values[1], "interpolation": "linear"}]
    a, b, c = values
    return [{"timestamp": 0, "value": a},
            {"timestamp": 1, "value": b, "interpolation": "ease-in-out"},
            {"timestamp": 2, "value": c}]


def record(key):
    family, _, variant = key.partition("__")
    if variant:
        if family == "generative":
            params = {"mode": "procedural" if variant == "procedural" else "generative"}
            if variant != "procedural":
                params["patternType"] = variant
        else:
            params = {"effectType": variant}
        effect_type = family
    else:
        params, effect_type = {}, key
    params.update(PARAMETERS.get(key, {}))
    record = {"previewKey": key, "effectType": effect_type, "parameters": params}
    if family == "generative" and variant:
        return record
    fade = (0, 1, 0) if family in FADE_FROM_ZERO else (0.15, 1, 0.15)
    tracks = TRACKS.get(key, [("opacity", fade, "back")])
    record["animation"] = {
        "duration": 2,
        "tracks": [{"parameterPath": p, "keyframes": keyframes(v, f)} for p, v, f in tracks],
    }
    return record


def main():
    assert len(KEYS) == 150 and len(set(KEYS)) == 150
    records = [record(k) for k in KEYS]
    text = json.dumps(records, indent=2) + "\n"
    out = pathlib.Path(__file__).resolve().parents[2] / "src/commands/preview/preview_specs.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(text.replace("\n", "\r\n").encode("utf-8"))


if __name__ == "__main__":
    main()
