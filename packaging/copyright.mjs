// Writes the package's machine-readable copyright file (/usr/share/doc/palomir/copyright):
// the program's own paragraph, then one paragraph per npm package that the page's script
// bundles, with the licence and copyright its own package.json and LICENSE state, then the
// text of each licence that Debian does not ship in /usr/share/common-licenses.
//   node packaging/copyright.mjs WEB_DIR BUNDLED_PACKAGES_JSON OUT
import fs from 'node:fs'
import path from 'node:path'

const FORMAT = 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
const UPSTREAM = { name: 'Palomir', contact: 'Velto <support@velto.com>' }
// The program carries no free licence: its maker keeps every right.
const PROGRAM_LICENSE = 'proprietary'
const PROGRAM_LICENSE_TEXT = 'Copyright Velto. All rights reserved.\nThe program may be used only as its maker permits.'
// Licences every Debian system ships in /usr/share/common-licenses; the others' text is quoted.
const COMMON_LICENSES = new Set(['Apache-2.0', 'Artistic', 'CC0-1.0', 'GFDL-1.2', 'GFDL-1.3', 'GPL-1', 'GPL-2', 'GPL-3',
  'LGPL-2', 'LGPL-2.1', 'LGPL-3', 'MPL-1.1', 'MPL-2.0'])

// An SPDX expression as the copyright format writes it: "(MPL-2.0 OR Apache-2.0)" → "MPL-2.0 or Apache-2.0".
export function debianLicense(spdx) {
  return String(spdx).replace(/^\((.*)\)$/, '$1').replace(/\s+OR\s+/g, ' or ').replace(/\s+AND\s+/g, ' and ').trim()
}

// A field's text in the control-file style: each line indented by one space, blank lines as " .".
export function fieldText(text) {
  return text.trim().split('\n').map((line) => (line.trim() ? ` ${line.trimEnd()}` : ' .')).join('\n')
}

function licenseFile(folder) {
  const name = fs.readdirSync(folder).find((file) => /^(LICEN[CS]E|COPYING)(\.(md|txt))?$/i.test(file))
  return name ? fs.readFileSync(path.join(folder, name), 'utf8').replace(/\r\n/g, '\n') : ''
}

// A copyright line of a LICENSE file: "Copyright (c) 2018-present, Yuxi (Evan) You" → its holder;
// prose that merely starts with the word, or a template's "[yyyy]", is none.
const COPYRIGHT_LINE = /^\s*Copyright\s*(?:\(c\)|©)\s*(.+)$|^\s*Copyright\s+(\d{4}.*)$/i

// The holders a LICENSE file names, else the package's author.
export function copyrightHolders(licenseText, author) {
  const holders = licenseText.split('\n')
    .map((line) => COPYRIGHT_LINE.exec(line))
    .map((match) => match && (match[1] ?? match[2]).trim())
    .filter((holder) => holder && !holder.includes('[yyyy]'))
  if (holders.length) return [...new Set(holders)]
  const name = typeof author === 'string' ? author : author?.name
  return [name || 'its authors']
}

// The licence's own words: the LICENSE file without its title line and its copyright lines.
function licenseBody(licenseText) {
  const lines = licenseText.split('\n').filter((line) => !COPYRIGHT_LINE.test(line))
  if (/license/i.test(lines[0] ?? '') && lines[0].length < 60) lines.shift()
  return lines.join('\n').trim()
}

export function copyrightFile(webDir, packageFolders) {
  const paragraphs = [[
    `Format: ${FORMAT}`,
    `Upstream-Name: ${UPSTREAM.name}`,
    `Upstream-Contact: ${UPSTREAM.contact}`,
  ].join('\n'), [
    'Files: *',
    'Copyright: Velto',
    `License: ${PROGRAM_LICENSE}`,
    fieldText(PROGRAM_LICENSE_TEXT),
  ].join('\n')]
  const quoted = new Map()
  for (const folder of packageFolders) {
    const dir = path.join(webDir, folder)
    const meta = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
    const text = licenseFile(dir)
    const license = debianLicense(meta.license)
    paragraphs.push([
      `Files: web/${folder}/*`,
      `Copyright: ${copyrightHolders(text, meta.author).join('\n ')}`,
      `License: ${license}`,
      `Comment: ${meta.name} ${meta.version}, bundled into the page that the program embeds.`,
    ].join('\n'))
    for (const name of license.split(/ or | and /)) {
      if (!COMMON_LICENSES.has(name) && !quoted.has(name)) quoted.set(name, licenseBody(text))
    }
    for (const name of license.split(/ or | and /).filter((name) => COMMON_LICENSES.has(name))) {
      quoted.set(name, `On Debian systems the full text of this licence is in\n/usr/share/common-licenses/${name}.`)
    }
  }
  for (const [name, text] of [...quoted].sort(([a], [b]) => a.localeCompare(b))) {
    if (!text) throw new Error(`no licence text for ${name}`)
    paragraphs.push(`License: ${name}\n${fieldText(text)}`)
  }
  return `${paragraphs.join('\n\n')}\n`
}

if (process.argv[1] && import.meta.url === new URL(`file://${path.resolve(process.argv[1])}`).href) {
  const [webDir, packagesJson, out] = process.argv.slice(2)
  // Without a built page the program embeds its fallback page, which bundles no package; a built
  // page always comes with its list, so a missing list there would leave licences out.
  const pageBuilt = fs.existsSync(path.join(webDir, 'dist/index.html'))
  if (pageBuilt && !fs.existsSync(packagesJson)) throw new Error(`${packagesJson} is missing: build the page again`)
  const folders = pageBuilt ? JSON.parse(fs.readFileSync(packagesJson, 'utf8')) : []
  fs.writeFileSync(out, copyrightFile(webDir, folders))
}
