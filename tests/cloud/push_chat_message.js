// Makes the phone of the try-it mode (`./run.sh --test-cloud`) send a text to the program:
//   node tests/cloud/push_chat_message.js [text]
import { pushToTryIt } from './try_it_control.js'

const text = process.argv.slice(2).join(' ') || '晚上一起吃饭吗？🍜'
const sent = await pushToTryIt('/chat-message', { text })
console.log(sent.length ? `sent to ${sent.map((m) => m.receiverDeviceId).join(', ')}` : 'no computer has signed in yet: nothing sent')
