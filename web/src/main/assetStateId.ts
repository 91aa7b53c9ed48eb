export { assetStateId, assetStateInputsOf, type AssetStateInputs } from '../assetStateId';
