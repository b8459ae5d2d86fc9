import createDOMPurify from 'dompurify'

// Notice bodies are HTML from the cloud, shown in a page that can call every native command.
// They pass DOMPurify with an allow-list of text formatting, lists, headings, tables, images
// and links; everything else (scripts, frames, objects, forms, svg, math, style and meta
// elements, event handlers) is dropped. The result is a DOM fragment that is appended as it
// is: never serialised and parsed again, so no mutation can turn it into something else.

const ALLOWED_TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'code', 'dd', 'del', 'div', 'dl', 'dt', 'em',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'li', 'mark', 'ol', 'p', 'pre', 's',
  'small', 'span', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'u', 'ul',
]
const ALLOWED_ATTR = ['href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'align', 'style']
// Links may name web pages and mail addresses; images only web addresses.
const LINK_ADDRESS = /^(?:https?|mailto):/i
const IMAGE_ADDRESS = /^https?:/i
// Inline styles keep only colour, font and alignment, as the browser's own CSS parser reads them.
const ALLOWED_STYLE_PROPERTIES = [
  'color', 'background-color', 'font-family', 'font-size', 'font-style', 'font-weight',
  'text-align', 'text-decoration', 'vertical-align',
]
const FOREIGN_STYLE_VALUE = /url\(|expression\(|image-set\(|var\(/i
// Layout attributes hold no address: DOMPurify would hold them to the address pattern and drop
// them all, so they are exempt from it and checked here by what they may say instead.
const LAYOUT_ATTRIBUTE_VALUES = {
  width: /^\d{1,5}%?$/,
  height: /^\d{1,5}%?$/,
  colspan: /^\d{1,4}$/,
  rowspan: /^\d{1,4}$/,
  align: /^(?:left|center|right|justify)$/i,
}
const LAYOUT_ATTRIBUTES = Object.keys(LAYOUT_ATTRIBUTE_VALUES)

function keepAllowedStyle(node) {
  const declarations = ALLOWED_STYLE_PROPERTIES.map((name) => [name, node.style.getPropertyValue(name)])
    .filter(([, value]) => value && !FOREIGN_STYLE_VALUE.test(value))
  node.removeAttribute('style')
  for (const [name, value] of declarations) node.style.setProperty(name, value)
  if (!node.getAttribute('style')) node.removeAttribute('style')
}

let purifier = null

function noticePurifier() {
  if (purifier) return purifier
  purifier = createDOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    const value = data.attrValue.trim()
    if (data.attrName === 'src' && !IMAGE_ADDRESS.test(value)) data.keepAttr = false
    const layout = LAYOUT_ATTRIBUTE_VALUES[data.attrName]
    if (layout && !layout.test(value)) data.keepAttr = false
  })
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.hasAttribute?.('style')) keepAllowedStyle(node)
  })
  return purifier
}

export const NOTICE_SANITIZER_CONFIG = Object.freeze({
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOWED_URI_REGEXP: LINK_ADDRESS,
  ADD_URI_SAFE_ATTR: LAYOUT_ATTRIBUTES,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
})

// The clean fragment of a notice body.
export function sanitizeNoticeHtml(html) {
  return noticePurifier().sanitize(String(html ?? ''), NOTICE_SANITIZER_CONFIG)
}
