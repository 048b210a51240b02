// The sample photographs that presets name as their demo image. This build ships none of
// the photographs, so no entry carries a title, photographer or address, and an entry
// without them counts as not known.

export interface SamplePhoto {
  id: string;
  filename: string;
  title?: string;
  photographer?: string;
  url?: string;
  imageUrl?: string;
  license?: string;
  retrieved?: string;
  sha256?: string;
}

export const SAMPLE_PHOTO_IDS = [
  'tide', 'dunes', 'bloom', 'facade', 'jellyfish', 'surf', 'fern', 'dish', 'palms', 'volcano', 'butterfly', 'swan', 'forest',
  'wheat', 'disc', 'koi', 'aurora', 'succulent', 'apartments', 'television', 'macaw', 'statue', 'rider', 'horse', 'taxi',
  'handheld-lake', 'handheld-building', 'smear-flamingo', 'print-lily', 'film-portrait', 'gloss-headphones', 'chrome-car',
  'paint-poppies', 'algorithm-building', 'aurora-jellies', 'retro-marquee', 'vhs-street', 'teletext-mall', 'display-city',
  'prism-portrait', 'wind-reeds',
] as const;

const CATALOGUE: SamplePhoto[] = SAMPLE_PHOTO_IDS.map((id) => ({ id, filename: `${id}.jpg` }));

/** The photograph when it is fully known (title, photographer and an https page), else null. */
export function knownPhoto(id: string | undefined): (SamplePhoto & { title: string; photographer: string; url: string }) | null {
  const p = CATALOGUE.find((e) => e.id === id);
  if (!p?.title || !p.photographer || !p.url?.startsWith('https://')) return null;
  return p as SamplePhoto & { title: string; photographer: string; url: string };
}
