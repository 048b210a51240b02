// Liquify anchors and puppet pins as the panels and canvas handles read and write them.
import { create } from 'zustand';

export const MAX_POINTS = 32;

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stored list: an array, or an object keyed by indices read in numeric index order. */
export function readIndexedList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (!isRec(value)) return [];
  return Object.keys(value)
    .filter((k) => /^\d+$/.test(k))
    .sort((a, b) => Number(a) - Number(b))
    .map((k) => value[k]);
}

export type AnchorKind = 'forward_warp' | 'twirl' | 'pucker' | 'bloat';
export const ANCHOR_KINDS: { value: AnchorKind; label: string }[] = [
  { value: 'forward_warp', label: 'Forward Warp' },
  { value: 'twirl', label: 'Twirl' },
  { value: 'pucker', label: 'Pucker' },
  { value: 'bloat', label: 'Bloat' },
];

export interface LiquifyAnchor {
  kind: AnchorKind;
  x: number;
  y: number;
  dx: number;
  dy: number;
  radius: number;
  strength: number;
}

export function newAnchor(): LiquifyAnchor {
  return { kind: 'forward_warp', x: 0.5, y: 0.5, dx: 0.05, dy: 0, radius: 8, strength: 1 };
}

const numOr = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// The renderer also reads a list entry stored as the array of its members, in these orders.
export const ANCHOR_MEMBERS = ['kind', 'x', 'y', 'dx', 'dy', 'radius', 'strength'] as const;
export const PIN_MEMBERS = ['id', 'restX', 'restY', 'x', 'y', 'rotationDeg', 'rotationMode', 'depth', 'fixed'] as const;
export const SEED_MEMBERS = ['x', 'y', 'radius', 'polarity'] as const;

/** A stored list entry as an object (the array form's members by their place); null when it is neither. */
export function entryRecord(e: unknown, members: readonly string[]): Rec | null {
  if (Array.isArray(e)) return Object.fromEntries(e.slice(0, members.length).map((v, i) => [members[i]!, v]));
  return isRec(e) ? e : null;
}

// A member of the wrong type takes the new-anchor value; an unknown kind is a forward warp.
export function readAnchors(value: unknown): LiquifyAnchor[] {
  const d = newAnchor();
  return readIndexedList(value).map((a) => {
    const r = entryRecord(a, ANCHOR_MEMBERS) ?? {};
    const kind = ANCHOR_KINDS.some((k) => k.value === r.kind) ? (r.kind as AnchorKind) : 'forward_warp';
    return { kind, x: numOr(r.x, d.x), y: numOr(r.y, d.y), dx: numOr(r.dx, d.dx), dy: numOr(r.dy, d.dy), radius: numOr(r.radius, d.radius), strength: numOr(r.strength, d.strength) };
  });
}

export interface PuppetPin {
  id: string;
  restX: number;
  restY: number;
  x: number;
  y: number;
  rotationMode: 'manual' | 'auto';
  rotationDeg: number;
  depth: number;
}

// A pin without an id is "pin-{n}" by its 1-based place; its depth defaults to its index. The
// members the panel does not edit (such as `fixed`) are kept, so that writing the list back
// changes no other pin.
export function readPins(value: unknown): PuppetPin[] {
  return readIndexedList(value).map((p, i) => {
    const r = entryRecord(p, PIN_MEMBERS) ?? {};
    const x = numOr(r.x, numOr(r.restX, 0.5));
    const y = numOr(r.y, numOr(r.restY, 0.5));
    return {
      ...r,
      id: typeof r.id === 'string' && r.id ? r.id : `pin-${i + 1}`,
      restX: numOr(r.restX, x),
      restY: numOr(r.restY, y),
      x,
      y,
      rotationMode: r.rotationMode === 'auto' ? 'auto' : 'manual',
      rotationDeg: numOr(r.rotationDeg, 0),
      depth: numOr(r.depth, i),
    };
  });
}

export function cornerPins(): PuppetPin[] {
  return [
    [0, 0],
    [1, 0],
    [1, 1],
    [0, 1],
  ].map(([x, y], i) => ({ id: `corner-${i + 1}`, restX: x!, restY: y!, x: x!, y: y!, rotationMode: 'auto', rotationDeg: 0, depth: 0 }));
}

export function resetPose(pins: readonly PuppetPin[]): PuppetPin[] {
  return pins.map((p) => ({ ...p, x: p.restX, y: p.restY, rotationDeg: 0 }));
}

// The point under the pointer in the panel or on the canvas, shared by both.
export interface PointHover {
  itemId: string;
  list: 'anchors' | 'pins';
  index: number;
}

export const useWarpHoverStore = create<{ hover: PointHover | null; setHover: (h: PointHover | null) => void }>((set) => ({
  hover: null,
  setHover: (hover) => set({ hover }),
}));

export function isHovered(h: PointHover | null, itemId: string, list: PointHover['list'], index: number): boolean {
  return h !== null && h.itemId === itemId && h.list === list && h.index === index;
}
