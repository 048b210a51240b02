// The embedded images of the built-in presets, one preview and one thumbnail per preset id
// (rendered once by tools/preset_previews over each preset's demo photograph). The build
// names each file by its content and inlines the smallest ones as data addresses.
const PREVIEWS = import.meta.glob<string>('./images/preview/*.webp', { eager: true, query: '?url', import: 'default' });
const THUMBNAILS = import.meta.glob<string>('./images/thumbnail/*.webp', { eager: true, query: '?url', import: 'default' });

const byId = (files: Record<string, string>) => new Map(Object.entries(files).map(([file, url]) => [file.replace(/^.*\/|\.webp$/g, ''), url]));
const previews = byId(PREVIEWS);
const thumbnails = byId(THUMBNAILS);

/** The details preview of a built-in preset, or null when none is embedded. */
export const builtinPreview = (id: string): string | null => previews.get(id) ?? null;
/** The card thumbnail of a built-in preset, or null when none is embedded. */
export const builtinThumbnail = (id: string): string | null => thumbnails.get(id) ?? null;
