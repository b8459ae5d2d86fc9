// Browser tests: Playwright (playwright-core) drives Debian's Chromium against the built
// test page, a fake native side and the test cloud. The specs live in tests/browser.
import { availableParallelism } from 'node:os'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

export default defineConfig({
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  test: {
    root: '..',
    include: ['tests/browser/**/*.test.js'],
    environment: 'node',
    // Every file runs its own Chromium, several busy processes each. A file per core kept the
    // machine so busy that every test slowed down and the suite ended no sooner (8 cores: 7
    // files at once 200 s, 4 files 180 s); beside the rest of ctest a 3 s test then took 31 s.
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
    // A test's limit catches a hang, not slowness: a loaded machine runs these up to ten times
    // slower than an idle one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // expect.poll waits for the page's next state. Its default second is a bound with no room
    // for a loaded machine, where a click's answer can take seconds to show; only a limit a
    // test gives its poll says how soon something must happen.
    expect: { poll: { timeout: 10_000 } },
  },
})
