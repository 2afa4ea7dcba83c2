// Test reporter that ends the run with one closing line,
// "e2e: N passed, N failed" (", N skipped" when any were), from the counts
// the test runner itself reports at the end.
export default async function* summary(source) {
  const counts = { pass: 0, fail: 0, cancelled: 0, skipped: 0 };
  for await (const event of source) {
    if (event.type !== "test:diagnostic") continue;
    const m = /^(pass|fail|cancelled|skipped) (\d+)$/.exec(event.data.message);
    if (m) counts[m[1]] = Number(m[2]);
  }
  const failed = counts.fail + counts.cancelled;
  yield `e2e: ${counts.pass} passed, ${failed} failed${counts.skipped ? `, ${counts.skipped} skipped` : ""}\n`;
}
