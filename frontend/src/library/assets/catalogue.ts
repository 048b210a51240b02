// The built-in assets of the assets panel: the modelled 3D shapes in their order and the
// two brand logos, each as a flat SVG and as an extruded 3D SVG.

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

export const BUNDLED_SHAPES: BundledAsset[] = [
  { id: "cube", title: "Cube", category: "Essentials", description: "A sharp-edged cube with optional edge softness.", tags: "box block square solid", format: 'shape' },
  { id: "sphere", title: "Sphere", category: "Essentials", description: "A smooth sphere for lighting and material studies.", tags: "ball orb round globe", format: 'shape' },
  { id: "cylinder", title: "Cylinder", category: "Essentials", description: "A capped circular column.", tags: "column drum can", format: 'shape' },
  { id: "cone", title: "Cone", category: "Essentials", description: "A circular cone with a sharp apex.", tags: "point taper", format: 'shape' },
  { id: "torus", title: "Torus", category: "Essentials", description: "A smooth ring with a circular cross-section.", tags: "donut doughnut ring loop", format: 'shape' },
  { id: "pyramid", title: "Pyramid", category: "Essentials", description: "A square-based pyramid with flat faces.", tags: "point triangular", format: 'shape' },
  { id: "plane", title: "Plane", category: "Essentials", description: "A thin rectangular surface.", tags: "panel flat rectangle tile", format: 'shape' },
  { id: "rounded_box", title: "Rounded Box", category: "Essentials", description: "A box with broad, smoothly rounded corners.", tags: "soft block bevel rounded cube", format: 'shape' },
  { id: "capsule", title: "Capsule", category: "Essentials", description: "A cylinder joined to two smooth hemispheres.", tags: "pill rounded cylinder", format: 'shape' },
  { id: "hemisphere", title: "Hemisphere", category: "Essentials", description: "A true half-sphere with a flat base.", tags: "dome half ball", format: 'shape' },
  { id: "disc", title: "Disc", category: "Essentials", description: "A shallow circular solid.", tags: "coin disk circle puck", format: 'shape' },
  { id: "tube", title: "Tube", category: "Essentials", description: "A hollow cylinder with rounded rims.", tags: "pipe hollow sleeve ring", format: 'shape' },
  { id: "wedge", title: "Wedge", category: "Graphic", description: "An extruded triangular ramp.", tags: "ramp triangle", format: 'shape' },
  { id: "triangular_prism", title: "Triangular Prism", category: "Graphic", description: "A three-sided beveled prism.", tags: "triangle prism", format: 'shape' },
  { id: "hex_prism", title: "Hex Prism", category: "Graphic", description: "A six-sided beveled prism.", tags: "hexagon column", format: 'shape' },
  { id: "oct_prism", title: "Octagonal Prism", category: "Graphic", description: "An eight-sided beveled prism.", tags: "octagon column", format: 'shape' },
  { id: "star_5", title: "Five Point Star", category: "Graphic", description: "A beveled five-point star.", tags: "symbol badge five", format: 'shape' },
  { id: "star_6", title: "Six Point Star", category: "Graphic", description: "A beveled six-point star.", tags: "symbol badge six", format: 'shape' },
  { id: "gear_8", title: "Eight Tooth Gear", category: "Graphic", description: "An eight-tooth extruded gear.", tags: "cog mechanical teeth", format: 'shape' },
  { id: "gear_12", title: "Twelve Tooth Gear", category: "Graphic", description: "A twelve-tooth extruded gear.", tags: "cog mechanical teeth", format: 'shape' },
  { id: "diamond", title: "Diamond", category: "Sculpted", description: "Two pointed pyramids joined at the waist.", tags: "jewel faceted crystal", format: 'shape' },
  { id: "gem", title: "Faceted Gem", category: "Sculpted", description: "A faceted cut-stone form.", tags: "jewel gemstone diamond", format: 'shape' },
  { id: "crystal", title: "Crystal", category: "Sculpted", description: "A six-sided crystal with pointed ends.", tags: "quartz mineral faceted", format: 'shape' },
  { id: "heart", title: "Heart", category: "Graphic", description: "An extruded heart with softened edges.", tags: "love symbol", format: 'shape' },
  { id: "shield", title: "Shield", category: "Graphic", description: "A beveled shield silhouette.", tags: "badge emblem crest", format: 'shape' },
  { id: "crescent", title: "Crescent", category: "Graphic", description: "A curved crescent silhouette.", tags: "moon lunar", format: 'shape' },
  { id: "arch", title: "Arch", category: "Graphic", description: "An extruded arch with an open center.", tags: "door doorway curved", format: 'shape' },
  { id: "cross", title: "Cross", category: "Graphic", description: "An equal-arm cross with beveled edges.", tags: "plus symbol", format: 'shape' },
  { id: "clover", title: "Clover", category: "Graphic", description: "A smooth four-lobed silhouette.", tags: "flower quatrefoil petals", format: 'shape' },
  { id: "drop", title: "Drop", category: "Graphic", description: "An extruded teardrop silhouette.", tags: "water droplet tear", format: 'shape' },
  { id: "bolt", title: "Lightning Bolt", category: "Graphic", description: "A beveled lightning-bolt silhouette.", tags: "lightning electric energy", format: 'shape' },
  { id: "wave_tile", title: "Wave Tile", category: "Sculpted", description: "A flowing sinusoidal surface.", tags: "ripple waves fabric terrain", format: 'shape' },
  { id: "twist_column", title: "Twist Column", category: "Sculpted", description: "A square section twisted through a sculptural column.", tags: "twisted spiral totem", format: 'shape' },
  { id: "barrel", title: "Barrel", category: "Sculpted", description: "A smoothly bulging cylinder with closed ends.", tags: "drum rounded vessel", format: 'shape' },
  { id: "hourglass", title: "Hourglass", category: "Sculpted", description: "A curved waist joining two broad ends.", tags: "spool sand timer", format: 'shape' },
  { id: "pebble", title: "Pebble", category: "Sculpted", description: "A smooth, gently asymmetric rounded stone.", tags: "stone rock organic", format: 'shape' },
  { id: "superellipse", title: "Superellipse", category: "Sculpted", description: "An extruded rounded-square profile.", tags: "squircle rounded square", format: 'shape' },
  { id: "frame", title: "Frame", category: "Graphic", description: "A rectangular frame with an open center.", tags: "border window rectangle", format: 'shape' },
  { id: "knot_ring", title: "Knot Ring", category: "Sculpted", description: "A continuous trefoil knot with three crossings.", tags: "trefoil knot loop intertwined", format: 'shape' },
  { id: "helix", title: "Helix", category: "Sculpted", description: "A multi-turn coil with closed tube ends.", tags: "spring coil spiral", format: 'shape' },
];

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
