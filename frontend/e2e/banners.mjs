// Dismisses the error banners on `page` (one "Dismiss all" or "Dismiss" at a time, at most five
// clicks), so that they cover nothing the test clicks or photographs next.
export async function dismissBanners(page) {
  for (let i = 0; i < 5; i++) {
    const all = page.getByRole('button', { name: /^Dismiss all/ });
    const one = page.getByRole('button', { name: 'Dismiss', exact: true });
    if (await all.count()) await all.first().click();
    else if (await one.count()) await one.first().click();
    else return;
  }
}
