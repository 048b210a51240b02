// The built-in gradients and discrete palettes of the palette picker.
import type { ColorStop } from './stops';

// Evenly spaced colours, or "position:colour" entries where a gradient places its stops.
const G: Record<string, string> = {
  duotone: '#1b1464 #ff6f61',
  cyanotype: '#0b1f4b #1f5fa8 #8fc1e3 #f2f7fb',
  sunset: '#2b1055 #7b1e7a #d4386b #f57a3c #ffd166',
  ocean: '#021526 #03346e #0a5a94 #1f7ab8 #6ec6e8',
  toner: '#000000 #ffffff',
  sepia: '#2b1a0e #704214 #c49a6c #f3e4c8',
  vintageFilm: '#1e1a2b #5c4a3d #b59a74 #f1e3c2',
  polaroid: '#1d2433 #5a6f7a #d9c7a3 #fbf3e4',
  heatmap: '#000004 #6a00a8 #e0405f #fca636 #ffffcc',
  cyberpunk: '#0d0221 #7b2cbf #ff2a6d #05d9e8',
  verdigris: '#1a2e2a #3b7a6a #7fc8a9 #d9f2e6',
  lavender: '#2d1e4a #7a5ca8 #c8b6e2 #f4efff',
  forest: '#0b1d0f #1f4d2b #4f8a3c #b5d36b',
  aurora: '#04121f #0f5e5a #36d399 #a78bfa #f0abfc',
  ember: '#120605 #5a1209 #8a2009 #c2410c #f59e0b',
  twilight: '#0f0c29 #302b63 #8e5b9c #f5b0a8',
  neonNight: '#050014 #3a0ca3 #f72585 #4cc9f0',
  rosegold: '#3a2326 #8c5a5e #d4a59a #f7e1d7',
  mint: '#0e2f2a #5cc8a8 #2a9d8f #98e3c9',
  gold: '#2a1a03 #8a6212 #b5871c #d4a72c #fff1b8',
  noir: '#000000 #6e6e6e #2a2a2a #bdbdbd',
  bruise: '#1a0b2e #4b1d5c #6b8e23 #c9b037',
  terracotta: '#2e140c #8f3f24 #d07a4f #f3d2b3',
  wine: '#1a0308 #5e0b1d #a4243b #e8a5a5',
  tealOrange: '#07343f #1c7c8c #f2a65a #ff7b25',
  bleachBypass: '#101418 #5d666b #b8bcb8 #eceae2',
  technicolor: '#0a0a2a #d7263d #f46036 #2e294e #1b998b',
  goldenHour: '#2b1b17 #a0522d #f4a259 #ffe29a',
  dayForNight: '#02040f #0b2545 #3e5c76 #a9bcd0',
  blockbuster: '#031a23 #0b5563 #e09f3e #fff3b0',
  horrorGreen: '#050a05 #1e3b1e #6b8f3a #d5e8a0',
  skyDawn: '#1c2541 #5b5f97 #f7a399 #ffe3c2',
  deepSea: '#000814 #001d3d #003566 #0096c7',
  coralReef: '#013a63 #2a9d8f #f4a261 #ff6b6b',
  rainforest: '#081c15 #1b4332 #40916c #95d5b2',
  desertDune: '#3d2817 #a0673d #e0b07a #f7e2c0',
  glacier: '#0a1f33 #2f6690 #5a9cc0 #8ecae6 #f1faff',
  autumnLeaves: '#2b0f06 #8c2f0d #d66a1f #f2b134 #f7dc6f',
  volcanic: '#0b0b0b #3b0a0a #b3260e #ff8c1a',
  topographic: '#1f4e3d #5b8c51 #c2b280 #8b5a2b #f5f5f5',
  bathymetry: '#03045e #0077b6 #00b4d8 #90e0ef',
  canyon: '#3b1c0a #9c4a1a #bb6a30 #d98c4a #f2c98f',
  tundra: '#2e3b3f #6f7f72 #b7c4b1 #eef2ec',
  geological: '#2b1d14 #6d4c3d #a67c52 #d9c5a0 #7a8b6f',
  copperPatina: '#3b1f0e #b87333 #6fa89a #c6e6dc',
  chrome: '#1a1a1a #8c8c8c #f2f2f2 #5e5e5e #d9d9d9',
  brass: '#2e2206 #8a6e2f #d6b65e #f5e6a8',
  amethyst: '#1a0933 #5b2a86 #9d6bc9 #e0c3fc',
  emerald: '#02160f #0b6e4f #2ec4b6 #b9fbc0',
  sapphire: '#020a2e #0f3ba8 #1d5ad6 #3a86ff #bde0fe',
  ruby: '#1a0006 #7a0019 #a8002a #d00036 #ff8fa3',
  obsidian: '#000000 #0f0f1e #1b1b2f #3d3d5c',
  nebula: '#0b0019 #4a0e6b #c2185b #ff9e80 #80deea',
  galaxyCore: '#000000 #2c1a4d #f9c74f #fff8e1',
  deepSpace: '#000000 #151a4a #0b0d2b #1f2a6b',
  solarFlare: '#1a0000 #a4161a #f48c06 #ffba08 #ffffff',
  blackHole: '#000000 #1a0f00 #d97706 #fff7ed',
  cosmicLatte: '#3b2f2a #7a6a5c #b49a85 #fff8e7',
  synthwave: '#1a0033 #6a0dad #ff00a0 #ffb800',
  vaporwave: '#ff71ce #01cdfe #05ffa1 #b967ff #fffb96',
  miamiVice: '#00c2cb #7ad8e0 #f7f7f7 #ff6ec7',
  outrun: '#0d0221 #261447 #ff3864 #ffd319',
  arcadeCrt: '#000000 #00ff41 #ffff00 #ff00ff',
  discoFunk: '#2d0a3a #c2185b #ff9800 #ffeb3b',
  cottonCandy: '#ffc8dd #ffafcc #bde0fe #a2d2ff',
  macaron: '#f7c5cc #fbe7c6 #b4f8c8 #a0e7e5',
  sorbet: '#ff9aa2 #ffc4b0 #ffdac1 #e2f0cb',
  peachCream: '#ffb4a2 #ffc2a8 #ffcdb2 #fff1e6',
  seafoam: '#caf0f8 #b8ebd8 #a8e6cf #dcedc1',
  frequencySpectral: '#5e4fa2 #3288bd #66c2a5 #e6f598 #fdae61 #d53e4f',
  frequencyHeat: '#000000 #8b0000 #ff4500 #ffd700 #ffffff',
  frequencyVapor: '#2b1055 #b967ff #ff71ce #01cdfe',
  frequencyToxic: '#000000 #1b3a00 #7fff00 #f0ff80',
  frequencyIce: '#000000 #0b3c5d #6ec3f4 #ffffff',
  frequencyEmber: '#000000 #5a0e00 #e25822 #ffc46b',
  frequencyMono: '#000000 #ffffff',
  frequencyUltraviolet: '#000000 #2e0854 #8a2be2 #e0b0ff',
  frequencySolar: '#1a0f00 #b35900 #ffcc00 #fffbe6',
  frequencyTerminal: '#000000 #00a82b #003b00 #00ff41',
  frequencyAcid: '#000000 #00ff9f #fffb00 #ff00c8',
  frequencyMidnight: '#000000 #0a0f3c #2c3e9e #9fb4ff',
  risoInkBlackPink: '#1A1A1A #FF48B0',
  risoInkTealRed: '#00838A #FF4C65',
  risoInkMagentaYellow: '#FF48B0 #FFE800',
  risoInkBlackYellowPink: '#1A1A1A #FF48B0 #FFE800',
  risoInkCmy: '#00A9E0 #FF48B0 #FFE800',
  risoInkBlueGreen: '#0078BF #00A95C',
  risoInkPurpleOrange: '#765BA7 #FF6C2F',
  risoInkTealPinkYellow: '#00838A #FF48B0 #FFE800',
  viridis: '#440154 #472d7b #3b528b #2c728e #21918c #28ae80 #5ec962 #addc30 #fde725',
  magma: '#000004 #3b0f70 #8c2981 #de4968 #fe9f6d #fcfdbf',
  inferno: '#000004 #420a68 #932667 #dd513a #fca50a #fcffa4',
  turbo: '#30123b #4686fb #1ae4b6 #a2fc3c #fbb938 #e4460a #7a0403',
  quorvane: '0:#FF00F6 0.2:#000000 0.5:#222222 0.8:#000000 1:#00C6FF',
  cividis: '#00224e #3b496c #7c7b78 #bcaf6f #fee838',
  plasma: '#0d0887 #6a00a8 #b12a90 #e16462 #fca636 #f0f921',
  mako: '#0b0405 #382a54 #395d9c #3e9bb8 #a8e1bc',
  rocket: '#03051a #4c1d4b #a11a5b #e83f3f #f69c73 #faebdd',
  coolwarm: '#3b4cc0 #8db0fe #dddddd #f49a7b #b40426',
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
      D('gameboyPocket', 'Game Boy Pocket', '000000 545454 A9A9A9 FFFFFF'),
      D('pico8', 'PICO-8', '000000 1D2B53 7E2553 008751 AB5236 5F574F C2C3C7 FFF1E8 FF004D FFA300 FFEC27 00E436 29ADFF 83769C FF77A8 FFCCAA'),
      D('c64', 'Commodore 64', '000000 FFFFFF 880000 AAFFEE CC44CC 00CC55 0000AA EEEE77 DD8855 664400 FF7777 333333 777777 AAFF66 0088FF BBBBBB'),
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
      D('zxSpectrum', 'ZX Spectrum', '000000 0000D7 D70000 D700D7 00D700 00D7D7 D7D700 D7D7D7 0000FF FF0000 FF00FF 00FF00 00FFFF FFFF00 FFFFFF'),
      D('appleII', 'Apple II', '000000 722640 40337F E434FE 0E5940 808080 1B9AFE BFB3FF 404C00 E46501 808080 F1A6BF 1BCB01 BFCC80 8DD9BF FFFFFF'),
    ],
  },
  {
    label: 'Print Inks',
    palettes: [
      D('risoPinkBlack', 'Pink + Black', 'FFFFFF FF48B0 1A1A1A'),
      D('risoBluePink', 'Blue + Pink', 'FFFFFF 0078BF FF48B0 2A1F4A'),
      D('risoYellowPink', 'Yellow + Pink', 'FFFFFF FFE800 FF48B0 A8345E'),
      D('risoTealRed', 'Teal + Red', 'FFFFFF 00838A FF4C65 3A2A2E'),
    ],
  },
  {
    label: 'Print Duotone',
    palettes: [
      D('cyanotypePrint', 'Cyanotype', '0B1F4B 1F5FA8 8FC1E3 F2F7FB'),
      D('sepiaPrint', 'Sepia', '2B1A0E 704214 C49A6C F3E4C8'),
      D('newsprintGrey', 'Newsprint', '1E1E1E 6B6B6B B5B5B5 F2EFE6'),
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
