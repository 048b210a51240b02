// The built-in assets of the assets panel: the modelled 3D shapes in their order and the
// two brand logos, each as a flat SVG and as an extruded 3D SVG.

import { primitiveOf } from '../../components/effects/scene3d/primitives';
import { MARK_LOGO_SVG, PRODUCT_LOGO_SVG } from './logoArtwork';

export type BundledFormat = 'shape' | 'svg' | 'svg3d';

export interface BundledAsset {
  id: string;
  title: string;
  category: string;
  description: string;
  /** Words separated by spaces. */
  tags: string;
  format: BundledFormat;
  logoId?: string;
  svg?: string;
}

export const BUNDLED_CATEGORIES = ['Essentials', 'Graphic', 'Sculpted', 'Brand'] as const;

export const BUNDLED_SHAPES: BundledAsset[] = (
  [
    ['cube', 'box block square solid'],
    ['sphere', 'ball orb round globe'],
    ['cylinder', 'column drum can'],
    ['cone', 'point taper'],
    ['torus', 'donut doughnut ring loop'],
    ['pyramid', 'point triangular'],
    ['plane', 'panel flat rectangle tile'],
    ['rounded_box', 'soft block bevel rounded cube'],
    ['capsule', 'pill rounded cylinder'],
    ['hemisphere', 'dome half ball'],
    ['disc', 'coin disk circle puck'],
    ['tube', 'pipe hollow sleeve ring'],
    ['wedge', 'ramp triangle'],
    ['triangular_prism', 'triangle prism'],
    ['hex_prism', 'hexagon column'],
    ['oct_prism', 'octagon column'],
    ['star_5', 'symbol badge five'],
    ['star_6', 'symbol badge six'],
    ['gear_8', 'cog mechanical teeth'],
    ['gear_12', 'cog mechanical teeth'],
    ['diamond', 'jewel faceted crystal'],
    ['gem', 'jewel gemstone diamond'],
    ['crystal', 'quartz mineral faceted'],
    ['heart', 'love symbol'],
    ['shield', 'badge emblem crest'],
    ['crescent', 'moon lunar'],
    ['arch', 'door doorway curved'],
    ['cross', 'plus symbol'],
    ['clover', 'flower quatrefoil petals'],
    ['drop', 'water droplet tear'],
    ['bolt', 'lightning electric energy'],
    ['wave_tile', 'ripple waves fabric terrain'],
    ['twist_column', 'twisted spiral totem'],
    ['barrel', 'drum rounded vessel'],
    ['hourglass', 'spool sand timer'],
    ['pebble', 'stone rock organic'],
    ['superellipse', 'squircle rounded square'],
    ['frame', 'border window rectangle'],
    ['knot_ring', 'trefoil knot loop intertwined'],
    ['helix', 'spring coil spiral'],
  ] as [string, string][]
).map(([id, tags]) => {
  const shape = primitiveOf(id)!;
  return { id, title: shape.label, category: shape.group, description: shape.description, tags, format: 'shape' };
});

export const PRODUCT_LOGO_ID = 'quorvane';
export const MARK_LOGO_ID = 'kx';

function logoEntries(logoId: string, svg: string): BundledAsset[] {
  const tags = 'logo wordmark brand vector ';
  return [
    { id: `${logoId}-svg`, title: `${logoId} · SVG`, category: 'Brand', description: `The ${logoId} artwork as a flat SVG image.`, tags: `${tags}flat 2d`, format: 'svg', logoId, svg },
    { id: `${logoId}-svg3d`, title: `${logoId} · 3D`, category: 'Brand', description: `The ${logoId} artwork with editable 3D depth and materials.`, tags: `${tags}extruded model 3d`, format: 'svg3d', logoId, svg },
  ];
}

export const BUNDLED_ASSETS: BundledAsset[] = [
  ...BUNDLED_SHAPES,
  ...logoEntries(PRODUCT_LOGO_ID, PRODUCT_LOGO_SVG),
  ...logoEntries(MARK_LOGO_ID, MARK_LOGO_SVG),
];

/** The extrusion depth of a 3D logo. */
export function logoDepth(logoId: string | undefined): number {
  return logoId === PRODUCT_LOGO_ID ? 0.035 : 0.18;
}
