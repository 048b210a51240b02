// The "Account" tab of the settings dialog: the session, sign-in and sign-out, the form that
// finishes a sign-in with a pasted code or link, and the session refresh.
import { Alert, Button, Input } from 'antd';
import { useState } from 'react';
import { errorText } from '../shell/commandErrors';
import { notify } from '../shell/notify';
import { checkSignInInput, formatAuthTime, useAuthStore } from './authStore';
import { openInBrowser, WEB_ACCOUNT_URL } from './site';

const ROW = { display: 'flex', gap: 8, alignItems: 'center', marginTop: 8 } as const;

function FinishSignIn() {
  const flow = useAuthStore((s) => s.pendingFlow);
  const busy = useAuthStore((s) => s.busy);
  const [text, setText] = useState('');
  if (!flow) return null;
  const check = checkSignInInput(text);
  const submit = async () => {
    if (!check.ok) return;
    if (await useAuthStore.getState().completeSignIn(text.trim())) setText('');
  };
  return (
    <form
      className="qv-account-finish"
      aria-label="Finish sign in"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h4>Finish sign in</h4>
      <p className="qv-settings-note">Expires {formatAuthTime(flow.expiresAt)}</p>
      <Input
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder="Paste the one-time code or sign-in link here"
        autoComplete="off"
        spellCheck={false}
        status={check.hint ? 'warning' : undefined}
      />
      {check.hint && <p className="qv-settings-note">{check.hint}</p>}
      <div className="qv-account-buttons" style={ROW}>
        <Button onClick={() => useAuthStore.getState().cancelPendingSignIn()}>Cancel</Button>
        <Button type="primary" htmlType="submit" loading={busy === 'completing'} disabled={!check.ok}>
          Complete sign in
        </Button>
      </div>
    </form>
  );
}

export function AccountTab() {
  const session = useAuthStore((s) => s.session);
  const busy = useAuthStore((s) => s.busy);
  const error = useAuthStore((s) => s.error);
  const issue = useAuthStore((s) => s.sessionIssue);
  const checked = useAuthStore((s) => s.lastSuccessfulRefreshAt);
  // Each flow gets a fresh form: a code pasted for a cancelled or replaced flow is not offered again.
  const flowKey = useAuthStore((s) => (s.pendingFlow ? `${s.pendingFlow.flowId}\u0000${s.pendingFlow.state}` : 'none'));
  const signedIn = session.status === 'signed_in';
  const store = useAuthStore.getState;
  return (
    <div className="qv-account-tab">
      {error && <Alert type="error" showIcon message={issue?.title ?? 'Account action failed'} description={error} />}
      <section aria-label="Session">
        <h4>Session</h4>
        {session.status === 'signed_in' ? (
          <div className="qv-account-identity">
            <div>{session.account.displayName}</div>
            <div className="qv-settings-note">{session.account.email}</div>
          </div>
        ) : (
          <p>Not signed in</p>
        )}
        <div className="qv-account-buttons" style={ROW}>
          <Button
            onClick={() =>
              openInBrowser(WEB_ACCOUNT_URL).catch((err: unknown) => notify('error', `Couldn't open your web account: ${errorText(err)}`))
            }
          >
            Open web account
          </Button>
          {signedIn ? (
            <Button loading={busy === 'signing_out'} onClick={() => void store().signOut()}>
              Sign out
            </Button>
          ) : (
            <Button type="primary" loading={busy === 'starting'} onClick={() => void store().startSignIn()}>
              Sign in
            </Button>
          )}
        </div>
      </section>
      {!signedIn && <FinishSignIn key={flowKey} />}
      <div className="qv-account-buttons" style={ROW}>
        <Button loading={busy === 'refreshing'} disabled={!signedIn} onClick={() => void store().refreshSession(true)}>
          Refresh
        </Button>
        {signedIn && checked && <span className="qv-settings-note">Checked {formatAuthTime(checked)}</span>}
      </div>
    </div>
  );
}
