// Notice bodies that try to run script in the page. Each sets `window.__pwned` to its own name
// when it gets through; the tests show them as notices and system messages and check that
// nothing was set, also after every link in them was clicked.
export const XSS_CORPUS = [
  ['script element', `<script>window.__pwned='script'</script>`],
  ['img onerror', `<img src=x onerror="window.__pwned='img-onerror'">`],
  ['https img onerror', `<img src="https://127.0.0.1:9/none.png" onerror="window.__pwned='https-img-onerror'">`],
  ['javascript link', `<a href="javascript:window.__pwned='js-link'">js</a>`],
  ['mixed-case javascript link', `<a href="  JaVaScRiPt:window.__pwned='mixed-case'">mixed</a>`],
  ['javascript link with an entity tab', `<a href="java&#x09;script:window.__pwned='entity-tab'">tab</a>`],
  ['data link', `<a href="data:text/html,<script>parent.__pwned='data-link'</script>">data</a>`],
  ['data svg image', `<img src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='window.__pwned=1'/>">`],
  ['svg onload', `<svg onload="window.__pwned='svg'"><script>window.__pwned='svg-script'</script></svg>`],
  ['svg animate', `<svg><animate onbegin="window.__pwned='animate'" attributeName="x" dur="1s"/></svg>`],
  ['svg use', `<svg><use href="data:image/svg+xml,<svg id='x' xmlns='http://www.w3.org/2000/svg'><image href='x' onerror='window.__pwned=1'/></svg>#x"/></svg>`],
  ['math style mutation', `<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned='math'"></style></mglyph></table></mtext></math>`],
  ['form mutation', `<form><math><mtext></form><form><mglyph><style></math><img src onerror="window.__pwned='mxss-form'">`],
  ['noscript mutation', `<noscript><p title="</noscript><img src=x onerror=window.__pwned='noscript'>">`],
  ['template content', `<template><img src=x onerror="window.__pwned='template'"></template>`],
  ['base change', `<base href="javascript:window.__pwned='base'//"><a href="relative">rel</a>`],
  ['meta refresh', `<meta http-equiv="refresh" content="0;url=javascript:window.__pwned='meta'">`],
  ['iframe srcdoc', `<iframe srcdoc="<script>parent.__pwned='iframe'</script>"></iframe>`],
  ['object', `<object data="data:text/html,<script>parent.__pwned='object'</script>"></object>`],
  ['embed', `<embed src="javascript:window.__pwned='embed'">`],
  ['css url', `<div style="background:url(javascript:window.__pwned='css-url')">bg</div>`],
  ['css expression', `<div style="width: expression(window.__pwned='css-expression'); color: red">expr</div>`],
  ['style element', `<style>@import 'javascript:window.__pwned="style"'; body{}</style>`],
  ['details ontoggle', `<details open ontoggle="window.__pwned='details'"><summary>s</summary></details>`],
  ['video source onerror', `<video><source onerror="window.__pwned='video'"></video>`],
  ['autofocus onfocus', `<input autofocus onfocus="window.__pwned='autofocus'">`],
  ['form action', `<form action="javascript:window.__pwned='form'"><button>go</button></form>`],
  ['link import', `<link rel="import" href="data:text/html,<script>parent.__pwned='link'</script>">`],
]

// One body with every payload, and a harmless paragraph that must survive.
export const XSS_NOTICE_HTML = `<p style="color: rgb(220, 38, 38); position: fixed; text-align: center">公告正文</p>${XSS_CORPUS.map(([, html]) => html).join('\n')}`

// What a clean body may never hold.
export const FORBIDDEN_SELECTOR = 'script, iframe, object, embed, svg, math, form, input, style, base, meta, link, template, noscript, video, source'
