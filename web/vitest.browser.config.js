// Browser tests: Playwright (playwright-core) drives Debian's Chromium against the built
// test page, a fake native side and the test cloud. The specs live in tests/browser.
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

export default defineConfig({
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  test: {
    root: '..',
    include: ['tests/browser/**/*.test.js'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // expect.poll waits for the page's next state. Its default second is a bound with no room
    // for a loaded machine, where a click's answer can take seconds to show; only a limit a
    // test gives its poll says how soon something must happen.
    expect: { poll: { timeout: 10_000 } },
  },
})
