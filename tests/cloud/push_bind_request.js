// Asks the test cloud started by `./run.sh --test-cloud` to push a bind request to the
// program, as a phone (or, with "desktop", another computer) would:
//   node tests/cloud/push_bind_request.js [name] [desktop]
import { pushToTryIt } from './try_it_control.js'

const [clientName = '试用手机', kind] = process.argv.slice(2)
console.log('pushed', await pushToTryIt('/bind-request', { clientName, clientType: kind === 'desktop' ? 'desktop' : 'mobile' }))
