// The built-in gradients and discrete palettes of the palette picker.
import type { ColorStop } from './stops';

// Evenly spaced colours, or "position:colour" entries where a gradient places its stops.
const G: Record<string, string> = {
  duotone: '#000000 #FFFFFF',
  cyanotype: '#01184A #C8DBE7',
  sunset: '#0D0221 #FF4757 #FFC529',
  ocean: '#011627 #2A6F97 #61E8E1',
  toner: '#FF005C #FFE600',
  sepia: '0:#000000 0.35:#704214 0.75:#C8A878 1:#FFF8E7',
  vintageFilm: '0:#1B1A14 0.45:#8C5A2B 1:#F0D9B5',
  polaroid: '#12162A #D87088 #FFE6CB',
  heatmap: '0:#000000 0.25:#29076B 0.55:#E02936 0.85:#FFD700 1:#FFFFFF',
  cyberpunk: '#06141F #E86A17 #67E8FF',
  verdigris: '#1A1F1D #4DA69B #F1E9D2',
  lavender: '#2D1B4E #F2E0F7',
  forest: '#121B14 #4D6E3D #E3E0C2',
  aurora: '0:#071A2C 0.35:#1E7F6E 0.6:#46D6A0 0.82:#8A7BE6 1:#E9F6C7',
  ember: '0:#0A0301 0.4:#6E0F08 0.72:#ED5519 0.9:#FFB24C 1:#FFF3D0',
  twilight: '0:#140433 0.4:#5C2A8E 0.7:#C7568F 1:#FFC07A',
  neonNight: '0:#0A021E 0.4:#5A189A 0.7:#FF2E97 1:#19E3FF',
  rosegold: '#2A0E1A #C76B7E #F6E0D4',
  mint: '#06231F #2FA98E #E8F6E6',
  gold: '#1B1206 #AE7B2E #FBE7A6',
  noir: '#05070D #3C4858 #E9EEF4',
  bruise: '0:#0E0414 0.35:#3A0E4A 0.6:#7A1E5A 0.8:#B2466E 1:#C2C24A',
  terracotta: '0:#2E1208 0.4:#8A3E22 0.7:#C26E42 1:#E8B68A',
  wine: '0:#1A0408 0.4:#4A0E1E 0.7:#8A1E3A 1:#D67A8A',
  tealOrange: '0:#06232E 0.35:#1B5E6E 0.55:#6E7A78 0.8:#E08A3C 1:#FBD9A0',
  bleachBypass: '0:#14140F 0.4:#4B4C46 0.7:#9A9B92 1:#EDEDE6',
  technicolor: '0:#0B0B2E 0.35:#E11A39 0.65:#14A05A 1:#F6D02E',
  goldenHour: '0:#2A140A 0.45:#B5532A 0.75:#F2B36A 1:#FFE9C2',
  dayForNight: '0:#04070F 0.4:#16263F 0.7:#3E5C82 1:#A9C2E0',
  blockbuster: '0:#021A22 0.3:#0E5C6B 0.55:#7A6A4E 0.8:#C77A2A 1:#FFCF7A',
  horrorGreen: '0:#05080A 0.4:#1E2E1A 0.7:#4F6B2E 1:#B7C77A',
  skyDawn: '0:#1A1B3A 0.4:#6B4A7A 0.7:#E68A6E 1:#FFE3A3',
  deepSea: '0:#01060F 0.4:#052A40 0.7:#0E6E7E 1:#7FD4C4',
  coralReef: '0:#06343E 0.35:#1E8A86 0.65:#F2766E 1:#FBCB7A',
  rainforest: '0:#07140A 0.4:#144020 0.7:#3E8E3A 1:#C6E08A',
  desertDune: '0:#3A2114 0.4:#9A5E2E 0.7:#D99E5A 1:#F6E2B0',
  glacier: '0:#0A2230 0.4:#2E6E86 0.7:#7FB6CE 1:#E6F6FA',
  autumnLeaves: '0:#2A1206 0.35:#8A3A14 0.6:#C76E1E 0.85:#E2B042 1:#F2D98A',
  volcanic: '0:#0A0606 0.4:#3A1410 0.7:#C2371E 0.9:#F2842E 1:#FFD66A',
  topographic: '0:#1E5A3A 0.35:#5C8A3E 0.6:#A8A864 0.85:#D8C8A0 1:#F2F2F0',
  bathymetry: '0:#04122A 0.4:#0E3A6E 0.7:#2E7AB2 1:#A6E0F0',
  canyon: '0:#2A0E08 0.35:#7A2E1E 0.6:#C2603A 0.85:#E0A06A 1:#F6E2C2',
  tundra: '0:#2A2E2E 0.4:#4F5E54 0.7:#8A9E86 1:#DCE6E0',
  geological: '0:#1A1410 0.3:#6E3A1E 0.55:#B2823A 0.78:#C2A86E 1:#E6DCC6',
  copperPatina: '0:#3A1E12 0.4:#A85A2E 0.7:#4FA38A 1:#BCE3D2',
  chrome: '0:#0E1216 0.3:#3E4750 0.55:#7E8893 0.8:#C2CAD2 1:#EEF2F6',
  brass: '0:#2A1E06 0.4:#8A6A1E 0.7:#C2A04A 1:#F0DA9A',
  amethyst: '0:#160A2A 0.4:#4A2E7A 0.7:#8A5AC2 1:#D6BCF0',
  emerald: '0:#04160E 0.4:#0E5A3A 0.7:#2E9E6A 1:#A6E6C2',
  sapphire: '0:#050A22 0.4:#14306E 0.7:#3A6AC2 1:#A6C2F0',
  ruby: '0:#1A0408 0.4:#6E0E22 0.7:#C22E46 1:#F0A6B2',
  obsidian: '0:#050608 0.4:#16191E 0.7:#2E3640 0.85:#4A3E5A 1:#8A8E9A',
  nebula: '0:#0A0420 0.35:#3A1E6E 0.6:#C2308A 0.8:#2E6EC2 1:#E6D6F2',
  galaxyCore: '0:#060818 0.4:#2A2E6E 0.7:#C2924A 1:#F6E8C2',
  deepSpace: '0:#000004 0.5:#0A0E2A 0.8:#2A3A6E 1:#8AA6D6',
  solarFlare: '0:#1A0400 0.4:#8A1E06 0.7:#F2842E 0.9:#FFD24A 1:#FFFAD6',
  blackHole: '0:#000000 0.5:#2A0A04 0.78:#C2461E 0.92:#F4B43A 1:#FFF6E0',
  cosmicLatte: '0:#2A2418 0.4:#6E6450 0.7:#B2A88A 1:#FFF8E7',
  synthwave: '0:#1A0A2E 0.35:#5A1E7A 0.6:#E5247A 0.85:#F26E2A 1:#FFC24A',
  vaporwave: '0:#3A2E7A 0.33:#E08AC2 0.66:#8AD6E6 1:#F2E6F2',
  miamiVice: '0:#0E5E6E 0.4:#2EB6C2 0.7:#F25A9E 1:#FBC8A6',
  outrun: '0:#160A3A 0.4:#6E1E8A 0.7:#E61E7A 1:#2EE6E6',
  arcadeCrt: '0:#020A04 0.4:#0E5A1E 0.7:#2EC24A 1:#C6FFA6',
  discoFunk: '0:#2A0A2E 0.35:#8A1E6E 0.65:#E04A8A 1:#F2C24A',
  cottonCandy: '#F7B2D9 #E0CFF2 #A6E0F0',
  macaron: '0:#F4C7C3 0.33:#F7E6A6 0.66:#B6E3C6 1:#C6D6F2',
  sorbet: '0:#FBD0A6 0.4:#F7A6B8 0.7:#E6B6E0 1:#B6E0DA',
  peachCream: '#F2A28A #FBC2A6 #FFE9D6',
  seafoam: '#6EC2B6 #A6E0D2 #E6F7F0',
  frequencySpectral: '0:#000514 0.33333334:#00CCFF 0.6666667:#FF1F6B 1:#FFFA4D',
  frequencyHeat: '0:#050000 0.33333334:#E60D00 0.6666667:#FFC705 1:#FFFAD1',
  frequencyVapor: '0:#03030F 0.33333334:#059EF2 0.6666667:#F22EB8 1:#FFDB5C',
  frequencyToxic: '0:#000A03 0.33333334:#05D947 0.6666667:#BFFF08 1:#F5FFC7',
  frequencyIce: '0:#000514 0.33333334:#0070E6 0.6666667:#ADEBFF 1:#F5FFFF',
  frequencyEmber: '0:#120300 0.33333334:#E62E05 0.6666667:#FF7314 1:#FFE68C',
  frequencyMono: '#000000 #ffffff',
  frequencyUltraviolet: '0:#050014 0.33333334:#4205D1 0.6666667:#DB14FF 1:#EBDBFF',
  frequencySolar: '0:#000005 0.33333334:#CC0A05 0.6666667:#FF8F00 1:#FAFF24',
  frequencyTerminal: '0:#000500 0.33333334:#00852E 0.6666667:#52FF61 1:#DBFFC7',
  frequencyAcid: '0:#050A02 0.4:#1E8A2E 0.7:#9ED62E 1:#F2FAC6',
  frequencyMidnight: '0:#02040E 0.4:#1A1E5A 0.7:#3A5AC2 1:#C6D6F2',
  risoInkBlackPink: '#1A1A1A #FF48B0',
  risoInkTealRed: '#00A299 #F15B5B',
  risoInkMagentaYellow: '#D6006C #FFD400',
  risoInkBlackYellowPink: '#1A1A1A #FFD400 #FF48B0',
  risoInkCmy: '#00A3D9 #D6006C #FFD400',
  risoInkBlueGreen: '#0078BF #00A95C',
  risoInkPurpleOrange: '#765BA7 #FF6C2F',
  risoInkTealPinkYellow: '#00838A #FF48B0 #FFE800',
  viridis: '#440154 #482475 #414487 #355f8d #2a788e #21918c #22a884 #44bf70 #fde725',
  magma: '#000004 #160b39 #3b0f70 #611b7e #862882 #ad357c #d64a6c #f77759 #fcfdbf',
  inferno: '#000004 #190b3f #420a68 #69156d #8f2466 #b63757 #da543a #f2821b #fcffa4',
  turbo: '#30123b #466be4 #36b5e8 #2eeab1 #64fd7a #c9f046 #fbbd2e #f46a14 #7a0403',
  quorvane: '0:#FF00F6 0.2:#000000 0.5:#222222 0.8:#000000 1:#00C6FF',
  cividis: '#00204D #00336E #414D6B #5D5D6E #7B7A77 #9A977C #BBA973 #DCC55A #FFE93B',
  plasma: '#0D0887 #4B03A1 #7E03A8 #A82296 #CB4679 #E56B5D #F89441 #FDC328 #F0F921',
  mako: '#0B0405 #231526 #36234E #3B466B #396A8B #3C8E9E #5BBEB9 #97D9C0 #DEF5E5',
  rocket: '#03051A #221150 #5A167E #8C2981 #C03A76 #E8503A #F77B47 #FBAE8C #FAEBDD',
  coolwarm: '#3B4CC0 #7B9FF9 #DDDDDD #F49A7B #B40426',
};

function parseStops(text: string): ColorStop[] {
  const parts = text.split(' ');
  return parts.map((p, i) => {
    const colon = p.indexOf(':');
    if (colon > 0) return { position: Number(p.slice(0, colon)), color: p.slice(colon + 1) };
    return { position: parts.length === 1 ? 0 : Math.round((i / (parts.length - 1)) * 1e6) / 1e6, color: p };
  });
}

export interface PaletteCategory {
  label: string;
  names: string[];
}

export const GRADIENT_CATEGORIES: PaletteCategory[] = [
  {
    label: 'Artistic',
    names: 'duotone cyanotype sunset ocean toner sepia vintageFilm polaroid heatmap cyberpunk verdigris lavender forest aurora ember twilight neonNight rosegold mint gold noir bruise terracotta wine'.split(' '),
  },
  { label: 'Cinematic', names: 'tealOrange bleachBypass technicolor goldenHour dayForNight blockbuster horrorGreen'.split(' ') },
  { label: 'Nature', names: 'skyDawn deepSea coralReef rainforest desertDune glacier autumnLeaves volcanic'.split(' ') },
  { label: 'Terrain', names: 'topographic bathymetry canyon tundra geological'.split(' ') },
  { label: 'Metals & Gems', names: 'copperPatina chrome brass amethyst emerald sapphire ruby obsidian'.split(' ') },
  { label: 'Cosmic', names: 'nebula galaxyCore deepSpace solarFlare blackHole cosmicLatte'.split(' ') },
  { label: 'Retro', names: 'synthwave vaporwave miamiVice outrun arcadeCrt discoFunk'.split(' ') },
  { label: 'Pastel', names: 'cottonCandy macaron sorbet peachCream seafoam'.split(' ') },
  {
    label: 'Frequency',
    names: 'frequencySpectral frequencyHeat frequencyVapor frequencyToxic frequencyIce frequencyEmber frequencyMono frequencyUltraviolet frequencySolar frequencyTerminal frequencyAcid frequencyMidnight'.split(' '),
  },
  {
    label: 'Spot Inks',
    names: 'risoInkBlackPink risoInkTealRed risoInkMagentaYellow risoInkBlackYellowPink risoInkCmy risoInkBlueGreen risoInkPurpleOrange risoInkTealPinkYellow'.split(' '),
  },
  { label: 'Scientific', names: 'viridis magma inferno turbo quorvane cividis plasma mako rocket coolwarm'.split(' ') },
];

const GRADIENT_LABELS: Record<string, string> = {
  rosegold: 'Rose Gold',
  tealOrange: 'Teal & Orange',
  skyDawn: 'Dawn Sky',
  coolwarm: 'Cool · Warm',
  quorvane: 'trossenik',
  cosmicLatte: 'Latte',
  arcadeCrt: 'Arcade CRT',
  frequencySpectral: 'Spectral',
  frequencyHeat: 'Heat',
  frequencyVapor: 'Vapor',
  frequencyToxic: 'Toxic',
  frequencyIce: 'Ice',
  frequencyEmber: 'Furnace',
  frequencyMono: 'Mono',
  frequencyUltraviolet: 'Ultraviolet',
  frequencySolar: 'Solar',
  frequencyTerminal: 'Terminal',
  frequencyAcid: 'Acid',
  frequencyMidnight: 'Midnight',
  risoInkBlackPink: 'Black + Fluorescent Pink',
  risoInkTealRed: 'Teal + Red',
  risoInkMagentaYellow: 'Magenta + Yellow',
  risoInkBlackYellowPink: 'Black + Yellow + Pink',
  risoInkCmy: 'Cyan + Magenta + Yellow',
  risoInkBlueGreen: 'Blue + Green',
  risoInkPurpleOrange: 'Purple + Orange',
  risoInkTealPinkYellow: 'Teal + Pink + Yellow',
};

function titleCase(name: string): string {
  const spaced = name.replace(/([a-z])([A-Z])/g, '$1 $2');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function gradientLabel(name: string): string {
  return GRADIENT_LABELS[name] ?? titleCase(name);
}

const GRADIENT_STOPS = new Map(Object.entries(G).map(([k, v]) => [k, parseStops(v)]));

export function builtinGradientStops(name: string): ColorStop[] | undefined {
  const s = GRADIENT_STOPS.get(name);
  return s ? s.map((x) => ({ ...x })) : undefined;
}

export function gradientNames(): string[] {
  return GRADIENT_CATEGORIES.flatMap((c) => c.names);
}

export interface DiscretePalette {
  name: string;
  label: string;
  colors: string[];
}

const D = (name: string, label: string, colors: string): DiscretePalette => ({ name, label, colors: colors.split(' ') });

export const DISCRETE_CATEGORIES: { label: string; palettes: DiscretePalette[] }[] = [
  {
    label: 'Console',
    palettes: [
      D('gameboy', 'Game Boy', '0F380F 306230 8BAC0F 9BBC0F'),
      D('gameboyPocket', 'Game Boy Pocket', '2B2B26 706B66 A89F94 E0DBCD'),
      D('pico8', 'PICO-8', '000000 1D2B53 7E2553 008751 AB5236 5F574F C2C3C7 FFF1E8 FF004D FFA300 FFEC27 00E436 29ADFF 83769C FF77A8 FFCCAA'),
      D('c64', 'Commodore 64', '000000 FFFFFF 68372B 70A4B2 6F3D86 588D43 352879 B8C76F 6F4F25 433900 9A6759 444444 6C6C6C 9AD284 6C5EB5 959595'),
      D(
        'nes',
        'NES',
        '7C7C7C 0000FC 0000BC 4428BC 940084 A80020 A81000 881400 503000 007800 006800 005800 004058 000000 BCBCBC 0078F8 0058F8 6844FC D800CC E40058 F83800 E45C10 AC7C00 00B800 00A800 00A844 008888 F8F8F8 3CBCFC 6888FC 9878F8 F878F8 F85898 F87858 FCA044 F8B800 B8F818 58D854 58F898 00E8D8 787878 FCFCFC A4E4FC B8B8F8 D8B8F8 F8B8F8 F8A4C0 F0D0B0 FCE0A8 F8D878 D8F878 B8F8B8 B8F8D8 00FCFC F8D8F8',
      ),
    ],
  },
  {
    label: 'Computer',
    palettes: [
      D('cga16', 'CGA 16', '000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF'),
      D('cgaCyan', 'CGA Cyan/Magenta', '000000 55FFFF FF55FF FFFFFF'),
      D('cgaGreen', 'CGA Green/Red', '000000 55FF55 FF5555 FFFF55'),
      D('zxSpectrum', 'ZX Spectrum', '000000 0000D8 0000FF D80000 FF0000 D800D8 FF00FF 00D800 00FF00 00D8D8 00FFFF D8D800 FFFF00 D8D8D8 FFFFFF'),
      D('appleII', 'Apple II', '000000 901740 402CA5 D043E5 006940 808080 2F95E5 BFABFF 405400 D06A1A 808080 FF96BF 2FBC1A BFD35A 6FE8BF FFFFFF'),
    ],
  },
  {
    label: 'Print Inks',
    palettes: [
      D('risoPinkBlack', 'Pink + Black', 'FFFFFF FF48B0 000000'),
      D('risoBluePink', 'Blue + Pink', 'FFFFFF FF48B0 0078BF 002284'),
      D('risoYellowPink', 'Yellow + Pink', 'FFFFFF FFE800 FF48B0 FF4200'),
      D('risoTealRed', 'Teal + Red', 'FFFFFF 00838A FF665E 003433'),
    ],
  },
  {
    label: 'Print Duotone',
    palettes: [
      D('cyanotypePrint', 'Cyanotype', '01184A 24426E 6E92B0 C8DBE7'),
      D('sepiaPrint', 'Sepia', '2B1C0E 6E4B26 A87C4E E8D2A8'),
      D('newsprintGrey', 'Newsprint', '1A1A1A 6E6E6E B4B4B4 F0EFE7'),
    ],
  },
];

const DISCRETE = new Map(DISCRETE_CATEGORIES.flatMap((c) => c.palettes.map((p) => [p.name, p] as const)));

export function discretePalette(name: string): DiscretePalette | undefined {
  return DISCRETE.get(name);
}

// A discrete palette of n colours as n step stops at i/n.
export function discreteStops(name: string): ColorStop[] | undefined {
  const p = DISCRETE.get(name);
  if (!p) return undefined;
  const n = p.colors.length;
  return p.colors.map((c, i) => ({ position: i / n, color: `#${c.toLowerCase()}`, interp: 'step' as const }));
}

export function isSpotInkGradient(name: string): boolean {
  return GRADIENT_CATEGORIES.find((c) => c.label === 'Spot Inks')!.names.includes(name);
}
