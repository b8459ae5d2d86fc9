// Asks the test cloud started by `./run.sh --test-cloud` to push a bind request to the
// program, as a phone (or, with "desktop", another computer) would:
//   node tests/cloud/push_bind_request.js [name] [desktop]
const port = Number(process.env.PALOMIR_E2E_CLOUD_PORT ?? 47831) + 1
const [clientName = '试用手机', kind] = process.argv.slice(2)

const response = await fetch(`http://127.0.0.1:${port}/bind-request`, {
  method: 'POST',
  body: JSON.stringify({ clientName, clientType: kind === 'desktop' ? 'desktop' : 'mobile' }),
})
if (!response.ok) {
  console.error(`the test cloud refused: ${response.status}`)
  process.exit(1)
}
console.log('pushed', await response.json())
