import { AppRoot } from '../ui/root/AppRoot';
import { mountPage } from '../ui/root/mountPage';

mountPage(<AppRoot />);
