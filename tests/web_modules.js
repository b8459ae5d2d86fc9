// The Node test helpers outside web/ load their packages from web/node_modules.
import { createRequire } from 'node:module'

export const requireWebModule = createRequire(new URL('../web/package.json', import.meta.url))
