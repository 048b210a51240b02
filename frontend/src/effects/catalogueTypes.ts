// Records of the effect catalogue: families, folders ("sub"), endpoints ("effect") and
// command entries ("command").

export type Visibility = 'hidden' | 'search';

export interface SearchAlias {
  label: string;
  subEffectKey?: string;
  keywords: string[];
}

export interface ModeItem {
  type: string;
  subEffectKey?: string;
}

export interface EffectEndpoint {
  kind: 'effect';
  id: string;
  label: string;
  type: string;
  subEffectKey?: string;
  /** The preset value that went into the id (noise type, dither method, procedural preset). */
  presetValue?: string;
  parameterPatch: Record<string, unknown>;
  parameterMatch?: Record<string, unknown>;
  description?: string;
  keywords: string[];
  searchAliases?: SearchAlias[];
  visibility?: Visibility;
  docKey?: string;
  modeItems?: ModeItem[];
  iconKey?: string;
}

export interface CommandEntry {
  kind: 'command';
  id: string;
  label: string;
  commandId: string;
  description: string;
  keywords?: string[];
  iconKey?: string;
}

export interface Folder {
  kind: 'sub';
  id: string;
  label: string;
  keywords: string[];
  items: CatalogueEntry[];
  description?: string;
  panelMode?: 'modes';
  visibility?: Visibility;
  animationOnly?: boolean;
  iconKey?: string;
}

export type CatalogueEntry = EffectEndpoint | CommandEntry | Folder;
export type Leaf = EffectEndpoint | CommandEntry;

export interface Family {
  id: string;
  label: string;
  description: string;
  keywords: string[];
  entries: CatalogueEntry[];
  animationOnly?: boolean;
  panelMode?: 'modes';
  iconKey?: string;
}
