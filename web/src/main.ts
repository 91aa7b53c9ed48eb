import './styles.css';
import { boot } from './app';

void boot({ search: window.location.search, document, bridgeHost: window, paintHost: window }).catch((error) => {
  console.error('[page] start-up failed', error);
});
