// Vite plugin: names the npm packages whose code the built script carries, so the Debian
// package's copyright file can name their licences. The list is written beside the output
// folder (dist → dist.packages.json), not into it: the program embeds every file of dist.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'

// The folder of the package a bundled module comes from, relative to the page's root:
// "node_modules/vue", "node_modules/@vue/shared"; null for the page's own modules.
function packageFolderOf(moduleId, root) {
  const relative = path.relative(root, moduleId.replace(/^\0/, '').replace(/\?.*$/, ''))
  const match = /^(node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(relative.split(path.sep).join('/'))
  return match ? match[1] : null
}

export function bundledPackagesPlugin() {
  let root
  let outDir
  return {
    name: 'palomir-bundled-packages',
    apply: 'build',
    configResolved(config) {
      root = config.root
      outDir = path.resolve(config.root, config.build.outDir)
    },
    generateBundle(_options, bundle) {
      const folders = new Set()
      for (const file of Object.values(bundle)) {
        if (file.type !== 'chunk') continue
        for (const id of file.moduleIds) {
          const folder = packageFolderOf(id, root)
          if (folder) folders.add(folder)
        }
      }
      mkdirSync(path.dirname(outDir), { recursive: true })
      writeFileSync(`${outDir}.packages.json`, `${JSON.stringify([...folders].sort(), null, 2)}\n`)
    },
  }
}
