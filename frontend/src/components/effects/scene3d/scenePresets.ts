// Camera views, lighting presets and material presets of 3D scenes, and the material
// controls each preset shows.
export interface CameraView {
  id: string;
  label: string;
  yaw: number;
  pitch: number;
  roll: number;
  distance: number;
  fov: number;
  target: [number, number, number];
}

const view = (id: string, label: string, yaw: number, pitch: number, roll: number, distance: number, fov: number, target: [number, number, number] = [0, 0, 0]): CameraView => ({ id, label, yaw, pitch, roll, distance, fov, target });

export const CAMERA_VIEWS: CameraView[] = [
  view('hero', 'Hero', -24, 12, 0, 2.25, 42, [0, 0.02, 0]),
  view('front', 'Front', 0, 0, 0, 2.35, 45),
  view('three_quarter', 'Three Quarter', -38, 10, 0, 2.35, 46),
  view('top', 'Top', 0, 72, 0, 2.8, 38),
  view('low', 'Low Angle', -18, -22, 0, 2.15, 50, [0, 0.08, 0]),
  view('telephoto', 'Telephoto', -28, 8, 0, 3.5, 24),
  view('wide', 'Wide', -32, 14, 0, 1.72, 68),
  view('dutch', 'Dutch', -25, 9, -14, 2.25, 44),
];

export function cameraViewParameters(v: CameraView): Record<string, unknown> {
  return { yaw: v.yaw, pitch: v.pitch, roll: v.roll, distance: v.distance, fov: v.fov, targetX: v.target[0], targetY: v.target[1], targetZ: v.target[2], cameraPreset: v.id };
}

/** The type families 3D text offers besides the installed ones, in this order. */
export const TEXT3D_FONTS = ['Anton', 'Bebas Neue', 'Bungee', 'Archivo Black', 'Rubik Mono One', 'Press Start 2P', 'Monoton', 'Audiowide', 'Black Ops One', 'Righteous', 'Abril Fatface', 'Limelight'];

/** The families of 3D text: the installed ones, then the fixed ones not installed (case of the letters ignored). */
export function text3dFamilies(installed: readonly string[]): string[] {
  const known = new Set(installed.map((f) => f.toLowerCase()));
  return [...installed, ...TEXT3D_FONTS.filter((f) => !known.has(f.toLowerCase()))];
}

export interface LightingPreset {
  id: string;
  label: string;
  key: { yaw: number; pitch: number; intensity: number; color: string };
  ambient: { intensity: number; color: string };
}

const light = (id: string, label: string, yaw: number, pitch: number, intensity: number, color: string, ai: number, ac: string): LightingPreset => ({
  id,
  label,
  key: { yaw, pitch, intensity, color },
  ambient: { intensity: ai, color: ac },
});

export const LIGHTING_PRESETS: LightingPreset[] = [
  light('soft_product', 'Soft Product', -28, 48, 0.18, '#fff7ec', 0.85, '#dfeaff'),
  light('hard_sun', 'Hard Sun', -42, 64, 0.9, '#fff0cc', 0.55, '#bcd3ff'),
  light('split', 'Split', -82, 18, 0.7, '#ffd8c2', 0.48, '#7ea7ff'),
  light('rim', 'Rim', 148, 28, 0.85, '#d5e9ff', 0.58, '#fff1db'),
  light('overhead', 'Overhead', 0, 82, 0.55, '#ffffff', 0.68, '#dce7ff'),
  light('warm_cool', 'Warm / Cool', -35, 38, 0.65, '#ffc88f', 0.72, '#8bb7ff'),
  light('neon', 'Neon', -58, 22, 0.75, '#ff4fd8', 0.7, '#42d9ff'),
  light('flat_gallery', 'Flat Gallery', -18, 58, 0.32, '#ffffff', 0.9, '#ffffff'),
];

export type MaterialValues = Record<string, string | number>;

const BASE: MaterialValues = {
  baseColor: '#ffffff',
  roughness: 0.62,
  metallic: 0,
  specular: 0.35,
  normalStrength: 0.25,
  textureScale: 2.5,
  textureRotation: 0,
  grainStrength: 0.55,
  anisotropy: 0,
  opacity: 1,
  transmission: 0,
  ior: 1.5,
  thickness: 0,
  attenuationColor: '#ffffff',
  attenuationDistance: 20,
  dispersion: 0,
  environmentStrength: 1,
};

const m = (over: MaterialValues): MaterialValues => ({ ...BASE, ...over });
const metal = (baseColor: string, roughness: number, extra: MaterialValues = {}) => m({ baseColor, roughness, metallic: 1, specular: 0.9, grainStrength: 0.3, environmentStrength: 1.6, ...extra });
const glass = (roughness: number, extra: MaterialValues = {}) => m({ roughness, specular: 0.92, transmission: 1, ior: 1.52, thickness: 0.36, dispersion: 0.02, environmentStrength: 1.35, grainStrength: 0, ...extra });

export const MATERIAL_GROUPS: { label: string; presets: [string, MaterialValues][] }[] = [
  { label: 'Custom', presets: [['custom', m({})]] },
  {
    label: 'Metal',
    presets: [
      ['brushed_steel', metal('#c9ccd1', 0.32, { anisotropy: 0.7 })],
      ['polished_chrome', metal('#eef1f4', 0.05, { specular: 1, environmentStrength: 2 })],
      ['mirror_chrome', m({ baseColor: '#f3f6f8', roughness: 0.018, metallic: 1, specular: 1, grainStrength: 0, environmentStrength: 2.2 })],
      ['brushed_chrome', metal('#e3e6ea', 0.22, { anisotropy: 0.65 })],
      ['aluminum', metal('#d4d7db', 0.38, { anisotropy: 0.45 })],
      ['copper', metal('#c77b4a', 0.3, { anisotropy: 0.35 })],
      ['gold', metal('#e2b64f', 0.24, { anisotropy: 0.3 })],
      ['painted_metal', metal('#3d5a80', 0.45, { metallic: 0.55, specular: 0.6 })],
    ],
  },
  {
    label: 'Natural',
    presets: [
      ['oak', m({ baseColor: '#b08457', roughness: 0.7, normalStrength: 0.5, grainStrength: 0.8 })],
      ['walnut', m({ baseColor: '#6b4630', roughness: 0.66, normalStrength: 0.5, grainStrength: 0.8 })],
      ['leather', m({ baseColor: '#5a3825', roughness: 0.75, normalStrength: 0.45, grainStrength: 0.7 })],
      ['concrete', m({ baseColor: '#9a9893', roughness: 0.9, normalStrength: 0.6, grainStrength: 0.9, specular: 0.2 })],
      ['marble', m({ baseColor: '#eceae6', roughness: 0.25, specular: 0.6, grainStrength: 0.4 })],
      ['terrazzo', m({ baseColor: '#d9d3c7', roughness: 0.4, grainStrength: 0.85 })],
      ['ceramic', m({ baseColor: '#f4f1ea', roughness: 0.18, specular: 0.7, grainStrength: 0.1 })],
    ],
  },
  {
    label: 'Polymer',
    presets: [
      ['carbon_fiber', m({ baseColor: '#1f2124', roughness: 0.3, specular: 0.7, normalStrength: 0.55, grainStrength: 0.6 })],
      ['matte_plastic', m({ baseColor: '#e8e8e8', roughness: 0.8, specular: 0.3, grainStrength: 0.2 })],
      ['gloss_plastic', m({ baseColor: '#e53935', roughness: 0.12, specular: 0.6, grainStrength: 0.05 })],
      ['rubber', m({ baseColor: '#2b2b2b', roughness: 0.92, specular: 0.15, grainStrength: 0.4 })],
    ],
  },
  {
    label: 'Glass',
    presets: [
      ['frosted_glass', glass(0.45)],
      ['clear_glass', m({ baseColor: '#ffffff', roughness: 0.015, specular: 0.92, transmission: 1, ior: 1.52, thickness: 0.36, dispersion: 0.02, environmentStrength: 1.35, grainStrength: 0 })],
      ['smoked_glass', glass(0.04, { baseColor: '#5b6066', attenuationColor: '#4a4f55', attenuationDistance: 2 })],
      ['frosted_refractive_glass', glass(0.3, { thickness: 0.6 })],
      ['crystal_glass', glass(0.01, { ior: 1.76, dispersion: 0.32 })],
    ],
  },
  {
    label: 'Fabric',
    presets: [
      ['satin', m({ baseColor: '#c9b8e8', roughness: 0.35, specular: 0.55, anisotropy: 0.5 })],
      ['velvet', m({ baseColor: '#6a1b4d', roughness: 0.95, specular: 0.2 })],
    ],
  },
  {
    label: 'Special',
    presets: [
      ['holographic_foil', m({ baseColor: '#d9e4f5', roughness: 0.08, metallic: 1, specular: 1, environmentStrength: 2 })],
      ['pearlescent', m({ baseColor: '#f2ece4', roughness: 0.2, specular: 0.8 })],
      ['iridescent', m({ baseColor: '#b8c7ff', roughness: 0.12, metallic: 0.6, specular: 0.9 })],
      ['emissive_neon', m({ baseColor: '#ff3cac', roughness: 0.3, environmentStrength: 0.6 })],
    ],
  },
];

const LABELS: Record<string, string> = { frosted_refractive_glass: 'Refractive Frosted Glass' };
export const materialLabel = (id: string) => LABELS[id] ?? id.split('_').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');

const ALL = new Map(MATERIAL_GROUPS.flatMap((g) => g.presets));
export function materialPreset(id: string): MaterialValues | undefined {
  const v = ALL.get(id);
  return v ? { ...v } : undefined;
}

const TEXTURED = new Set(['brushed_steel', 'brushed_chrome', 'aluminum', 'copper', 'gold', 'oak', 'walnut', 'carbon_fiber']);
const ANISOTROPIC = new Set(['brushed_steel', 'brushed_chrome', 'aluminum', 'copper', 'gold']);
const GLASSES = new Set(['frosted_glass', 'clear_glass', 'smoked_glass', 'frosted_refractive_glass', 'crystal_glass']);

/** The material members a preset shows: every one for custom. */
export function materialControls(preset: string): string[] {
  if (preset === 'custom' || !ALL.has(preset)) return Object.keys(BASE);
  const out = ['roughness', 'specular', 'normalStrength', 'textureScale', 'grainStrength', 'opacity', 'environmentStrength'];
  if (TEXTURED.has(preset)) out.push('textureRotation');
  if (ANISOTROPIC.has(preset)) out.push('anisotropy');
  if (GLASSES.has(preset)) out.push('transmission', 'ior', 'thickness', 'attenuationColor', 'attenuationDistance', 'dispersion');
  return out;
}

export const ENVIRONMENT_GROUPS: { label: string; presets: [string, string][] }[] = [
  {
    label: 'Studio',
    presets: [
      ['neutral_studio', 'Neutral Studio'],
      ['dark_studio', 'Dark Studio'],
      ['cool_gallery', 'Cool Gallery'],
      ['product_softbox', 'Product Softbox'],
      ['high_key_white', 'High Key White'],
    ],
  },
  {
    label: 'Natural',
    presets: [
      ['soft_daylight', 'Soft Daylight'],
      ['warm_sunset', 'Warm Sunset'],
      ['overcast_loft', 'Overcast Loft'],
      ['sunrise_rim', 'Sunrise Rim'],
      ['moonlit_blue', 'Moonlit Blue'],
    ],
  },
  {
    label: 'Dramatic',
    presets: [
      ['neon_city', 'Neon City'],
      ['dramatic_split', 'Dramatic Split'],
    ],
  },
  { label: 'Custom', presets: [['custom', 'Custom HDR']] },
];
