import { useToastStore } from '../stores/toastStore';

// Short toasts at the top of the window, one per key, with a coloured edge and dot.
export function Toasts() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return (
    <div className="qv-toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.key} className={`qv-toast qv-toast-${t.kind}`} data-toast-kind={t.kind}>
          <span className="qv-toast-dot" aria-hidden="true" />
          <span className="qv-toast-message">{t.message.toLowerCase()}</span>
          <button type="button" className="qv-toast-dismiss" aria-label="Dismiss toast" onClick={() => dismiss(t.key)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
