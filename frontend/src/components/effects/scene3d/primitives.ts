// The primitive shapes of 3D scene objects by group, with the descriptions the asset library
// shows.
export interface Primitive {
  id: string;
  label: string;
  description: string;
}

const p = (id: string, label: string, description: string): Primitive => ({ id, label, description });

export const PRIMITIVE_GROUPS: { label: string; primitives: Primitive[] }[] = [
  {
    label: 'Essentials',
    primitives: [
      p('cube', 'Cube', 'A sharp-edged cube with optional edge softness.'),
      p('rounded_box', 'Rounded Box', 'A box with broad, smoothly rounded corners.'),
      p('sphere', 'Sphere', 'A smooth sphere for lighting and material studies.'),
      p('cylinder', 'Cylinder', 'A capped circular column.'),
      p('cone', 'Cone', 'A circular cone with a sharp apex.'),
      p('torus', 'Torus', 'A smooth ring with a circular cross-section.'),
      p('plane', 'Plane', 'A thin rectangular surface.'),
      p('capsule', 'Capsule', 'A cylinder joined to two smooth hemispheres.'),
      p('hemisphere', 'Hemisphere', 'A true half-sphere with a flat base.'),
      p('disc', 'Disc', 'A shallow circular solid.'),
      p('tube', 'Tube', 'A hollow cylinder with rounded rims.'),
      p('pyramid', 'Pyramid', 'A square-based pyramid with flat faces.'),
    ],
  },
  {
    label: 'Graphic',
    primitives: [
      p('wedge', 'Wedge', 'An extruded triangular ramp.'),
      p('triangular_prism', 'Triangular Prism', 'A three-sided beveled prism.'),
      p('hex_prism', 'Hex Prism', 'A six-sided beveled prism.'),
      p('oct_prism', 'Octagonal Prism', 'An eight-sided beveled prism.'),
      p('star_5', 'Five Point Star', 'A beveled five-point star.'),
      p('star_6', 'Six Point Star', 'A beveled six-point star.'),
      p('gear_8', 'Eight Tooth Gear', 'An eight-tooth extruded gear.'),
      p('gear_12', 'Twelve Tooth Gear', 'A twelve-tooth extruded gear.'),
      p('heart', 'Heart', 'An extruded heart with softened edges.'),
      p('shield', 'Shield', 'A beveled shield silhouette.'),
      p('crescent', 'Crescent', 'A curved crescent silhouette.'),
      p('arch', 'Arch', 'An extruded arch with an open center.'),
      p('cross', 'Cross', 'An equal-arm cross with beveled edges.'),
      p('clover', 'Clover', 'A smooth four-lobed silhouette.'),
      p('drop', 'Drop', 'An extruded teardrop silhouette.'),
      p('bolt', 'Lightning Bolt', 'A beveled lightning-bolt silhouette.'),
      p('frame', 'Frame', 'A rectangular frame with an open center.'),
    ],
  },
  {
    label: 'Sculpted',
    primitives: [
      p('diamond', 'Diamond', 'Two pointed pyramids joined at the waist.'),
      p('gem', 'Faceted Gem', 'A faceted cut-stone form.'),
      p('crystal', 'Crystal', 'A six-sided crystal with pointed ends.'),
      p('wave_tile', 'Wave Tile', 'A flowing sinusoidal surface.'),
      p('twist_column', 'Twist Column', 'A square section twisted through a sculptural column.'),
      p('barrel', 'Barrel', 'A smoothly bulging cylinder with closed ends.'),
      p('hourglass', 'Hourglass', 'A curved waist joining two broad ends.'),
      p('pebble', 'Pebble', 'A smooth, gently asymmetric rounded stone.'),
      p('superellipse', 'Superellipse', 'An extruded rounded-square profile.'),
      p('knot_ring', 'Knot Ring', 'A continuous trefoil knot with three crossings.'),
      p('helix', 'Helix', 'A multi-turn coil with closed tube ends.'),
    ],
  },
];

const ALL = new Map(PRIMITIVE_GROUPS.flatMap((g) => g.primitives.map((x) => [x.id, { ...x, group: g.label }] as const)));

export function primitiveOf(id: string): (Primitive & { group: string }) | undefined {
  return ALL.get(id);
}
