import { test } from 'node:test';
import { useBrowser, loggedIn, screenshot } from './harness.js';
const env = useBrowser();
const ads = [
  { id: 11, placement: 'lobby-side', kind: 'card', title: 'Giải Velmora Mùa Xuân', body: 'Đăng ký đội 4 người trước 20/3. Giải thưởng 5 triệu đồng.', image: '/media/spring.svg', cta: 'Đăng ký', has_link: true, weight: 1 },
  { id: 12, placement: 'ticker', kind: 'ticker', title: 'Máy chủ bảo trì 02:00–03:00', body: 'chúc anh em chơi vui', has_link: false, weight: 1 },
  { id: 13, placement: 'ticker', kind: 'ticker', title: 'Quán net Hoàng Gia giảm 20% giờ chơi', has_link: true, weight: 1 },
  { id: 14, placement: 'login', kind: 'card', title: 'Cộng đồng Velmora', body: 'Tham gia nhóm để tìm đồng đội mỗi tối.', has_link: true, weight: 1 },
];
for (const [w, h] of [[1240, 780], [1000, 640]]) test('smoke ' + w, async () => {
  const t = await env.open(loggedIn(env.url, { init: { has_token: false }, ui: { ads } }), { viewport: { width: w, height: h } });
  await screenshot(t.page, `smoke-login-${w}`);
  const t2 = await env.open(loggedIn(env.url, { ui: { ads }, boot: { motd: 'Chào mừng đến Velmora! Giải đấu cuối tuần bắt đầu lúc 20:00.' } }), { viewport: { width: w, height: h } });
  await t2.emit('realtime', true);
  await screenshot(t2.page, `smoke-lobby-${w}`);
  console.log(t.errors, t2.errors);
});
