// Watches a page's status polls: when each one started and how many were in flight at once.

const isStatus = (request) => new URL(request.url()).pathname === '/api/status';

export function watchPolls(page) {
  const starts = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const open = new Set();
  const finish = (request) => {
    if (open.delete(request)) inFlight -= 1;
  };
  page.on('request', (request) => {
    if (!isStatus(request)) return;
    starts.push(Date.now());
    open.add(request);
    inFlight += 1;
    maxInFlight = Math.max(maxInFlight, inFlight);
  });
  page.on('requestfinished', finish);
  page.on('requestfailed', finish);
  return {
    count: () => starts.length,
    // Starts a fresh measuring window: only polls from now on count.
    reset() {
      starts.length = 0;
      maxInFlight = inFlight;
    },
    maxInFlight: () => maxInFlight,
    gaps() {
      const gaps = [];
      for (let i = 1; i < starts.length; i += 1) gaps.push(starts[i] - starts[i - 1]);
      return gaps;
    },
  };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
