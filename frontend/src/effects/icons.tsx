// Line icons on a 24-unit grid: round caps and joins, drawn in the current text colour.
// The table maps icon keys to drawings; a few drawings serve several keys.
import type { ReactElement } from 'react';
import { EFFECT_DEFINITIONS, aliasDefinitionFor, getEffectDefinition } from './definitions';
import { FLAT_LEAVES, entryIconKey, familyIconKey, reverseLookup, subEffectKeyOfLayer, type LayerLike } from './catalogue';
import type { Family, Folder } from './catalogueTypes';

// Each drawing is one SVG path; "F" marks a filled detail drawn after the outline.
const D = {
  image: 'M4 5h16v14H4z M4 16l5-5 4 4 3-3 4 4 M15 9.5a1.5 1.5 0 1 0 .01 0',
  video: 'M3 6h13v12H3z M16 10l5-3v10l-5-3',
  camera: 'M4 8h4l2-2h4l2 2h4v11H4z M12 11a3 3 0 1 0 .01 0',
  text: 'M5 6h14 M12 6v13 M9 19h6',
  shape: 'M4 4h9v9H4z M16 11a5 5 0 1 1-5 5',
  brush: 'M14 4l6 6-8 8-6-6z M6 12l-2 8 8-2',
  spark: 'M12 3v5 M12 16v5 M3 12h5 M16 12h5 M6 6l3 3 M15 15l3 3 M18 6l-3 3 M9 15l-3 3',
  layers: 'M12 4l9 5-9 5-9-5z M3 14l9 5 9-5',
  blur: 'M12 4a8 8 0 1 0 .01 0 M12 8a4 4 0 1 0 .01 0',
  drop: 'M12 3c4 5 6 8 6 11a6 6 0 0 1-12 0c0-3 2-6 6-11z',
  contrast: 'M12 4a8 8 0 1 0 .01 0 M12 4v16',
  sliders: 'M5 4v16 M12 4v16 M19 4v16 M3 8h4 M10 15h4 M17 10h4',
  move: 'M12 3v18 M3 12h18 M9 6l3-3 3 3 M9 18l3 3 3-3 M6 9l-3 3 3 3 M18 9l3 3-3 3',
  crop: 'M6 3v15h15 M3 6h15v15',
  cube: 'M12 3l8 4.5v9L12 21l-8-4.5v-9z M4 7.5l8 4.5 8-4.5 M12 12v9',
  lasso: 'M12 5c5 0 8 2 8 5s-3 5-8 5-8-2-8-5 3-5 8-5z M7 14c-1 2 0 4 2 5',
  wand: 'M4 20L15 9 M15 4v3 M19 8h-3 M18 5l-2 2 M12 5l1 1',
  key: 'M8 12a4 4 0 1 0 .01 0 M12 12h9 M17 12v3 M20 12v2',
  grid: 'M4 4h16v16H4z M4 10h16 M4 15h16 M10 4v16 M15 4v16',
  dots: 'M6 6h.01 M12 6h.01 M18 6h.01 M6 12h.01 M12 12h.01 M18 12h.01 M6 18h.01 M12 18h.01 M18 18h.01',
  wave: 'M3 12c3-6 6-6 9 0s6 6 9 0',
  swirl: 'M12 12a2 2 0 1 1 2-2 M12 12c0-5 6-5 6 0s-4 7-8 6-6-5-4-9 5-5 8-4',
  sun: 'M12 8a4 4 0 1 0 .01 0 M12 2v2 M12 20v2 M2 12h2 M20 12h2 M5 5l1.5 1.5 M17.5 17.5L19 19 M19 5l-1.5 1.5 M6.5 17.5L5 19',
  lens: 'M12 3a9 9 0 1 0 .01 0 M12 7a5 5 0 1 0 .01 0 M9 10l2-2',
  screen: 'M3 5h18v12H3z M8 21h8 M12 17v4 M3 9h18 M3 13h18',
  glass: 'M5 3h14l-2 18H7z M8 7l3 3 M13 13l3 3',
  crack: 'M4 4l6 7-3 3 6 6 M10 11l7-3 M13 20l7-4',
  leaf: 'M5 19c0-9 5-14 14-14 0 9-5 14-14 14z M5 19l8-8',
  glitch: 'M3 6h10 M8 10h13 M3 14h8 M12 18h9 M15 6h3 M5 18h4',
  particles: 'M5 7h.01 M10 4h.01 M17 6h.01 M8 12h.01 M14 11h.01 M19 13h.01 M6 18h.01 M12 17h.01 M17 19h.01',
  clock: 'M12 3a9 9 0 1 0 .01 0 M12 7v5l3 3',
  trails: 'M4 16h6 M6 12h8 M8 8h6 M17 8a4 4 0 1 1 0 8',
  frames: 'M3 6h6v12H3z M9 6h6v12H9z M15 6h6v12h-6z',
  invert: 'M12 4a8 8 0 1 0 .01 0 M12 4a8 8 0 0 1 0 16z',
  threshold: 'M4 18h6V6h10',
  edges: 'M4 20L12 4l8 16z M8 12h8',
  noise: 'M4 4h3v3H4z M11 4h3v3h-3z M7 8h3v3H7z M15 9h3v3h-3z M4 13h3v3H4z M11 14h3v3h-3z M17 17h3v3h-3z',
  palette: 'M12 3a9 9 0 0 0 0 18c1 0 1.5-1 1-2s0-2 1.5-2H17a4 4 0 0 0 4-4c0-5-4-10-9-10z M8 10h.01 M12 7h.01 M16 10h.01',
  gradient: 'M4 4h16v16H4z M8 4v16 M12 4v16 M16 4v16',
  border: 'M4 4h14v14H4z M8 20h12V8',
  eye: 'M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 .01 0',
  eyeOff: 'M3 3l18 18 M10.6 5.1A10 10 0 0 1 12 5c6 0 10 7 10 7a17 17 0 0 1-3.2 3.9 M6.6 6.6C3.8 8.5 2 12 2 12s4 7 10 7a9.7 9.7 0 0 0 4.4-1',
  lock: 'M6 11h12v10H6z M8 11V8a4 4 0 0 1 8 0v3',
  folder: 'M3 6h6l2 2h10v11H3z',
  folderBox: 'M3 6h6l2 2h10v11H3z M8 12h8v4H8z',
  portal: 'M12 3a6 9 0 1 0 .01 0 M12 7a2 5 0 1 0 .01 0',
  mask: 'M4 4h16v16H4z M12 8a4 4 0 1 0 .01 0',
  star: 'M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z',
  history: 'M4 12a8 8 0 1 0 2.4-5.7 M4 4v4h4 M12 8v4l3 2',
  search: 'M11 4a7 7 0 1 0 .01 0 M16 16l5 5',
  handles: 'M6 6h12v12H6z M4 4h4v4H4z M16 4h4v4h-4z M4 16h4v4H4z M16 16h4v4h-4z',
  cache: 'M4 6c0-2 16-2 16 0v12c0 2-16 2-16 0z M4 6c0 2 16 2 16 0 M4 12c0 2 16 2 16 0',
  ai: 'M12 3l2 5 5 2-5 2-2 5-2-5-5-2 5-2z M18 15l1 2 2 1-2 1-1 2-1-2-2-1 2-1z',
  sound: 'M4 10v4 M8 7v10 M12 4v16 M16 8v8 M20 11v2',
} as const;

type Drawing = keyof typeof D;

const FAMILY_DRAWINGS: Record<string, Drawing> = {
  'primitive.primitive': 'shape',
  'genai.genai': 'ai',
  'layer.layer': 'layers',
  'image_adjustments.image_adjustments': 'sliders',
  'transform.transform': 'move',
  'select_mask.select_mask': 'lasso',
  'texture_pattern.texture_pattern': 'dots',
  'optics.optics': 'sun',
  'distortion.distortion': 'wave',
  'material.material': 'glass',
  'glitch.glitch': 'glitch',
  'particle.particle': 'particles',
  'temporal.temporal': 'clock',
};

const ENTRY_DRAWINGS: Record<string, Drawing> = {
  'primitive.media': 'image',
  'primitive.media_image': 'image',
  'primitive.media_video': 'video',
  'primitive.media_live': 'camera',
  'primitive.text': 'text',
  'primitive.3d_text': 'cube',
  'primitive.shape': 'shape',
  'primitive.3d_model': 'cube',
  'primitive.3d_svg': 'cube',
  'primitive.brush': 'brush',
  'genai.media': 'ai',
  'genai.ai_image': 'image',
  'genai.ai_video': 'video',
  'genai.edit': 'wand',
  'genai.outpaint': 'crop',
  'layer.border': 'border',
  'layer.filter': 'layers',
  'layer.blur': 'blur',
  'layer.noise_grain': 'noise',
  'layer.detail_edges': 'edges',
  'layer.functional': 'contrast',
  'layer.invert': 'invert',
  'layer.threshold': 'threshold',
  'image_adjustments.image_correction': 'sliders',
  'image_adjustments.lut': 'palette',
  'image_adjustments.gradient_map': 'gradient',
  'transform.free_transform': 'move',
  'transform.3d_canvas': 'cube',
  'transform.3d_augment': 'cube',
  'transform.crop': 'crop',
  'transform.resolution': 'grid',
  'select_mask.select': 'lasso',
  'select_mask.magic_wand': 'wand',
  'select_mask.smart_select': 'ai',
  'select_mask.key': 'key',
  'texture_pattern.generative': 'noise',
  'texture_pattern.procedural': 'wave',
  'texture_pattern.dither': 'dots',
  'texture_pattern.print': 'dots',
  'texture_pattern.pixel': 'grid',
  'texture_pattern.paint': 'brush',
  'texture_pattern.sparkle': 'spark',
  'texture_pattern.digital': 'grid',
  'texture_pattern.mosaic_tile': 'grid',
  'optics.light': 'sun',
  'optics.glow': 'sun',
  'optics.lens': 'lens',
  'optics.flare': 'spark',
  'optics.display': 'screen',
  'optics.light_trails': 'trails',
  'distortion.liquify': 'drop',
  'distortion.basic_distort': 'wave',
  'distortion.swirl': 'swirl',
  'distortion.twirl': 'swirl',
  'distortion.warp': 'swirl',
  'material.glass': 'glass',
  'material.damage': 'crack',
  'material.organic': 'leaf',
  'material.liquid': 'drop',
  'glitch.sonification': 'sound',
  'glitch.byte_color_damage': 'glitch',
  'glitch.channel_drift': 'layers',
  'particle.scatter': 'particles',
  'temporal.frame_to_frame': 'frames',
  'temporal.temporal_motion_trails': 'trails',
};

const INTERFACE_DRAWINGS: Record<string, Drawing> = {
  'interface.on_canvas_handles': 'handles',
  'interface.portal_layer': 'portal',
  'interface.frame_cache': 'cache',
  'interface.self_contained_folder': 'folderBox',
  'interface.folder': 'folder',
  'interface.mask': 'mask',
  'interface.lock': 'lock',
  'interface.visible': 'eye',
  'interface.hidden': 'eyeOff',
  'interface.star': 'star',
  'interface.recent': 'history',
  'interface.search': 'search',
  'interface.scene3d': 'cube',
  'interface.temporal': 'clock',
};

// Definition icons follow their type's look.
const DEFINITION_DRAWINGS: Record<string, Drawing> = {
  image: 'image', text: 'text', brush: 'brush', shape: 'shape', generative: 'noise', ai_image: 'ai', ai_video: 'ai',
  ai_edit: 'wand', ai_outpaint: 'crop', image_correction: 'sliders', matte: 'key', translate: 'move', select: 'lasso',
  smart_mask: 'ai', crop: 'crop', resolution: 'grid', surface: 'sun', temporal_data_mosh: 'glitch', glow: 'sun',
  filter: 'blur', anisotropic_kuwahara: 'brush', lut: 'palette', gradient_map: 'gradient', texture: 'dots',
  layer_style: 'border', three_d_augment: 'cube', screens: 'screen', distortion: 'wave', slit_scan: 'frames',
  pixel_sort: 'glitch', pixel_stretch: 'glitch', sonification: 'sound', fft_eq: 'sound', modulation: 'wave',
  particle: 'particles', data_corruption: 'glitch', reaction_diffusion: 'leaf', morphogenesis: 'leaf', reaction_fusion: 'drop',
  'surface.film': 'frames', 'surface.damage': 'crack', 'distortion.refract': 'glass', 'distortion.displace': 'swirl',
};

export const ICON_TABLE: Record<string, string> = {};
for (const [k, v] of Object.entries({ ...FAMILY_DRAWINGS, ...ENTRY_DRAWINGS, ...INTERFACE_DRAWINGS })) ICON_TABLE[k] = D[v];
for (const [k, v] of Object.entries(DEFINITION_DRAWINGS)) ICON_TABLE[`definition.${k}`] = D[v];
for (const d of EFFECT_DEFINITIONS) if (!ICON_TABLE[d.iconKey]) ICON_TABLE[d.iconKey] = D.spark;

export const hasIcon = (key: string) => key in ICON_TABLE;

/** A line icon by key; an unknown key draws nothing but keeps the box. */
export function LineIcon(props: { iconKey: string | null | undefined; size?: number; title?: string }): ReactElement {
  const size = props.size ?? 18;
  const d = props.iconKey ? ICON_TABLE[props.iconKey] : undefined;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={props.title ? undefined : true}
      role={props.title ? 'img' : undefined}
      className="qv-line-icon"
    >
      {props.title && <title>{props.title}</title>}
      {d && <path d={d} />}
    </svg>
  );
}

// Icon keys of every family and leaf, resolved once.
const familyIcons = new Map<string, string | null>();
const leafIcons = new Map<string, string | null>();
const folderIcons = new Map<string, string | null>();

export function iconOfFamily(family: Family): string | null {
  if (!familyIcons.has(family.id)) familyIcons.set(family.id, familyIconKey(family, hasIcon));
  return familyIcons.get(family.id)!;
}

/** The icon key of a folder, by its family and its path of folder ids. */
export function iconOfFolder(family: Family, folderPath: Folder[]): string | null {
  const key = `${family.id}/${folderPath.map((f) => f.id).join('/')}`;
  if (!folderIcons.has(key)) {
    let icon = iconOfFamily(family);
    for (const f of folderPath) icon = entryIconKey(family.id, f, icon, hasIcon);
    folderIcons.set(key, icon);
  }
  return folderIcons.get(key)!;
}

export function iconOfLeaf(id: string): string | null {
  if (!leafIcons.has(id)) {
    const leaf = FLAT_LEAVES.find((l) => l.entry.id === id);
    leafIcons.set(id, leaf ? entryIconKey(leaf.family.id, leaf.entry, iconOfFolder(leaf.family, leaf.folders), hasIcon) : null);
  }
  return leafIcons.get(id)!;
}

/** A layer's icon: its endpoint's, else its alias definition's, else its type definition's. */
export function iconOfLayer(layer: LayerLike): string | null {
  const endpoint = reverseLookup(layer);
  if (endpoint) return iconOfLeaf(endpoint.id);
  const alias = aliasDefinitionFor(layer.type, subEffectKeyOfLayer(layer));
  if (alias) return alias.iconKey;
  return getEffectDefinition(layer.type)?.iconKey ?? null;
}
