// The "Generative AI" tab of the settings dialog: credits, the suspended-wallet notice, the
// monthly plan and the top-ups, and the activity list with import and cancel.
import { Alert, Button, Tag } from 'antd';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { isSilentError } from '../shell/commandErrors';
import { useDialogStore } from '../stores/dialogStore';
import { aiFailureText } from './aiCredits';
import { signedInAccountId, useAuthStore } from './authStore';
import { CURRENT_MEMBERSHIP_STATUSES, useAiCreditsStore, type AiJob, type AiJobStatus, type AiOffer } from './creditsStore';
import { buyCredits, cancelJob, importJobResult, openBillingPortal, type ActionContext } from './purchases';

export function formatCredits(n: number): string {
  return `${n.toLocaleString()} ${n === 1 ? 'credit' : 'credits'}`;
}

// Null for a time beyond the calendar's range, which has no date to show.
const shortDate = (unixSeconds: number): string | null => {
  const date = new Date(unixSeconds * 1000);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' }).format(date);
};

const usd = (price: number) => `US$${price.toFixed(2)}`;

const STATUS_BADGES: Record<AiJobStatus, string> = {
  queued: 'Queued',
  submitting: 'Queued',
  submission_unknown: 'Confirming',
  running: 'Generating',
  ingesting: 'Saving',
  succeeded: 'Complete',
  failed: 'Failed',
  cancelled: 'Cancelled',
};
const FINISHED: AiJobStatus[] = ['succeeded', 'failed', 'cancelled'];

// True while the tab is on screen: the settings dialog is open (or the tab stands alone) and
// its pane is the active one.
function useTabShown(ref: RefObject<HTMLDivElement | null>): boolean {
  const dialogOpen = useDialogStore((s) => s.settingsDialogOpen);
  const [paneShown, setPaneShown] = useState(true);
  useEffect(() => {
    const pane = ref.current?.closest('[role="tabpanel"]');
    if (!pane) return;
    const update = () => setPaneShown(pane.getAttribute('aria-hidden') !== 'true' && !pane.classList.contains('ant-tabs-tabpane-hidden'));
    update();
    const observer = new MutationObserver(update);
    observer.observe(pane, { attributes: true, attributeFilter: ['class', 'aria-hidden'] });
    return () => observer.disconnect();
  }, [ref]);
  const inDialog = ref.current?.closest('.qv-settings-dialog') !== null && ref.current !== null;
  return paneShown && (!inDialog || dialogOpen);
}

export function GenerativeAiTab() {
  const root = useRef<HTMLDivElement>(null);
  const shown = useTabShown(root);
  const accountId = useAuthStore((s) => signedInAccountId(s));
  const c = useAiCreditsStore();
  const [action, setAction] = useState<string | null>(null);
  const [line, setLine] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const session = useRef(0);

  useEffect(() => {
    session.current += 1;
    setAction(null);
    setLine(null);
    setActionError(null);
    if (!shown || !accountId) return;
    void useAiCreditsStore.getState().refresh(accountId);
    const onFocus = () => void useAiCreditsStore.getState().refresh(accountId);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [shown, accountId]);

  const run = async (name: string, work: (ctx: ActionContext) => Promise<string | null>) => {
    if (action || !accountId) return;
    const mine = session.current;
    const current = () => session.current === mine && signedInAccountId() === accountId;
    setAction(name);
    setLine(null);
    setActionError(null);
    try {
      const result = await work({ accountId, tabCurrent: () => session.current === mine });
      if (current()) setLine(result);
    } catch (err) {
      if (current() && !isSilentError(err)) setActionError(aiFailureText(err));
    } finally {
      if (current()) setAction(null);
    }
  };

  if (!accountId) {
    return (
      <div ref={root} className="qv-ai-tab">
        <section aria-label="Credits">
          <h4>Credits</h4>
          <Button type="primary" onClick={() => useDialogStore.getState().openSettingsDialog('account')}>
            Sign in
          </Button>
          <p>Sign in to view your credits.</p>
        </section>
      </div>
    );
  }

  const wallet = c.accountId === accountId ? c.wallet : null;
  const amount = (n: number | undefined) => (n === undefined ? '— credits' : formatCredits(n));
  const monthly = c.offers.filter((o) => o.interval === 'month');
  const topUps = c.offers.filter((o) => o.interval === null);
  const membershipCurrent = c.membership !== null && CURRENT_MEMBERSHIP_STATUSES.includes(c.membership.status);
  const busy = c.busy || action !== null;
  // The button whose action runs stays focusable (busy, not disabled) while the others wait, as
  // a button disabled under the keyboard focus drops it to the page; run() ignores a second press.
  const blocked = (name: string) => busy && action !== name;
  const own = (name: string) => action === name;
  const expiry = wallet && wallet.expiringCredits > 0 && wallet.nextExpiryAt !== null ? shortDate(wallet.nextExpiryAt) : null;
  const modelLabel = (job: AiJob) => c.catalog?.models.find((m) => m.modelId === job.modelId)?.label ?? 'AI generation';
  const buy = (offer: AiOffer) => run(`buy:${offer.id}`, (ctx) => buyCredits(ctx, offer));
  const alertText = actionError ?? c.error;

  return (
    <div ref={root} className="qv-ai-tab">
      <section aria-label="Credits">
        <h4>Credits</h4>
        <Button disabled={action !== null} loading={c.busy} aria-busy={c.busy} onClick={() => void useAiCreditsStore.getState().refresh(accountId)}>
          Refresh
        </Button>
        <div className="qv-settings-row">
          <span className="qv-settings-label">Available</span>
          <span>{amount(wallet?.availableCredits)}</span>
        </div>
        <div className="qv-settings-row">
          <span className="qv-settings-label">Reserved</span>
          <span>{amount(wallet?.reservedCredits)}</span>
        </div>
        {wallet && expiry && (
          <p className="qv-settings-note">
            {formatCredits(wallet.expiringCredits)} {wallet.expiringCredits === 1 ? 'expires' : 'expire'} {expiry}
          </p>
        )}
      </section>
      {wallet?.suspendedReason && (
        <Alert
          type="warning"
          showIcon
          message="AI spending paused"
          description={`A billing adjustment needs review. Contact support about your AI credits.${
            wallet.adjustmentDebtCredits > 0 ? ` Affected used credits: ${wallet.adjustmentDebtCredits.toLocaleString()}.` : ''
          }`}
        />
      )}
      {(c.membership !== null || monthly.length > 0) && (
        <section aria-label="AI subscription">
          <h4>AI subscription</h4>
          {c.membership && <p>{c.membership.status.replace(/_/g, ' ')}</p>}
          <Button disabled={blocked('portal')} aria-busy={own('portal')} onClick={() => void run('portal', openBillingPortal)}>
            Manage AI subscription
          </Button>
          {monthly.map((offer) => (
            <div key={offer.id} className="qv-settings-row">
              <span>{offer.credits.toLocaleString()} / month</span>
              <span>{usd(offer.priceUsd)} / month</span>
              <Button disabled={!offer.available || blocked(`buy:${offer.id}`) || membershipCurrent} aria-busy={own(`buy:${offer.id}`)} onClick={() => void buy(offer)}>
                {membershipCurrent ? 'Subscribed' : 'Add AI subscription'}
              </Button>
            </div>
          ))}
          <p className="qv-settings-note">Monthly credits expire at the end of their monthly period.</p>
        </section>
      )}
      {topUps.length > 0 && (
        <section aria-label="Top-ups">
          <h4>Top-ups</h4>
          {topUps.map((offer) => (
            <div key={offer.id} className="qv-settings-row">
              <span>{formatCredits(offer.credits)}</span>
              <span>{usd(offer.priceUsd)}</span>
              <Button
                aria-label={`Buy ${formatCredits(offer.credits)}`}
                disabled={!offer.available || blocked(`buy:${offer.id}`)}
                aria-busy={own(`buy:${offer.id}`)}
                onClick={() => void buy(offer)}
              >
                Buy credits
              </Button>
            </div>
          ))}
          <p className="qv-settings-note">Top-up credits carry forward.</p>
        </section>
      )}
      {c.jobs.length > 0 && (
        <section aria-label="Activity">
          <h4>Activity</h4>
          <ul style={{ listStyle: 'none', padding: 0 }}>
            {c.jobs.map((job) => (
              <li key={job.jobId} className="qv-settings-row">
                <span>{modelLabel(job)}</span>
                <span>
                  {[formatCredits(job.chargedCredits > 0 ? job.chargedCredits : job.reservedCredits), shortDate(job.createdAt)]
                    .filter((part) => part !== null)
                    .join(' · ')}
                </span>
                <Tag>{Object.hasOwn(STATUS_BADGES, job.status) ? STATUS_BADGES[job.status] : job.status}</Tag>
                {job.status === 'succeeded' && job.assets.length > 0 && (
                  <Button
                    size="small"
                    disabled={blocked(`import:${job.jobId}`)}
                    aria-busy={own(`import:${job.jobId}`)}
                    onClick={() => void run(`import:${job.jobId}`, (ctx) => importJobResult(ctx, job))}
                  >
                    Import result
                  </Button>
                )}
                {!FINISHED.includes(job.status) && (
                  <Button
                    size="small"
                    disabled={blocked(`cancel:${job.jobId}`)}
                    aria-busy={own(`cancel:${job.jobId}`)}
                    onClick={() => void run(`cancel:${job.jobId}`, (ctx) => cancelJob(ctx, job))}
                  >
                    Cancel job
                  </Button>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      {line && (
        <p role="status" className="qv-settings-note">
          {line}
        </p>
      )}
      {alertText && (
        <Alert
          type="error"
          showIcon
          message="quorvane AI"
          description={alertText}
          closable={actionError !== null}
          onClose={() => setActionError(null)}
        />
      )}
    </div>
  );
}
