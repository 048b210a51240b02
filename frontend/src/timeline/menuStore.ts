import { create } from 'zustand';

// The open parameter animation menu: which parameter, where.
export interface ParameterMenuRequest {
  itemId: string;
  path: string;
  x: number;
  y: number;
  valueOptions?: unknown[];
}

export const useParameterMenuStore = create<{ request: ParameterMenuRequest | null }>(() => ({ request: null }));

export function openParameterMenu(itemId: string, path: string, anchor: HTMLElement, valueOptions?: unknown[]): void {
  const r = anchor.getBoundingClientRect();
  useParameterMenuStore.setState({ request: { itemId, path, x: r.left, y: r.bottom + 2, ...(valueOptions ? { valueOptions } : {}) } });
}

export function closeParameterMenu(): void {
  useParameterMenuStore.setState({ request: null });
}
