// The page's Content-Security-Policy, written into every built document as a meta element.
// The page runs its one bundled script and nothing else: no inline or foreign scripts, no
// plugins, frames, workers or base changes. Styles may be inline (the components set them);
// images and videos come from the cloud, the relay and thumbnails (data: addresses); the page
// talks to the cloud origin and its sockets.

export function contentSecurityPolicy(cloudOrigin) {
  const origin = String(cloudOrigin).replace(/\/+$/, '')
  const socketOrigin = origin.replace(/^http/, 'ws')
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob: http: https:",
    "media-src 'self' blob: http: https:",
    "font-src 'self' data:",
    `connect-src 'self' ${origin} ${socketOrigin}`,
    "object-src 'none'",
    "frame-src 'none'",
    "worker-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ')
}

// Vite plugin: the policy as the first element of each document's head.
export function contentSecurityPolicyPlugin(cloudOrigin) {
  return {
    name: 'palomir-content-security-policy',
    transformIndexHtml: () => [
      {
        tag: 'meta',
        attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy(cloudOrigin) },
        injectTo: 'head-prepend',
      },
    ],
  }
}
