import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router.js'
import './styles/app.css'
import './styles/login.css'
import './styles/remote.css'

// The page's own menus open from their own handlers; the browser's menu never does.
document.addEventListener('contextmenu', (event) => event.preventDefault())

createApp(App).use(createAppRouter()).mount('#app')
